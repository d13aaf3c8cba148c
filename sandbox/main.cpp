// sandbox/main.cpp: the entry point of the mallowbox executable.
#include "startup.h"

int main(int argc, char** argv) {
    return mallowbox::mallowbox_main(argc, argv);
}
