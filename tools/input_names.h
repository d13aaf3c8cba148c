// tools/input_names.h: the names that scripts and recordings use for keys, mouse
// buttons, pad buttons and sticks of the kit's input convention.
#pragma once

#include <stdint.h>

#include <string>

// The code for a name ("space", "a", "f1", "left" ..., a plain number for
// buttons and sticks, "#" and a number for keys); false when the name is unknown.
bool key_code(const std::string& name, uint16_t* code);
bool mouse_button_code(const std::string& name, uint16_t* code);
bool pad_button_code(const std::string& name, uint16_t* code);
bool stick_code(const std::string& name, uint16_t* code);

// The name for a code, or the number as text when it has none.
std::string key_name(uint16_t code);
std::string mouse_button_name(uint16_t code);
std::string pad_button_name(uint16_t code);
std::string stick_name(uint16_t code);
