/* bench/real/lua_work.c: the Lua row's workload: a fresh Lua 5.4 state with the
 * base, table, string, math and coroutine libraries runs bench.lua, whose result
 * is the text of every kernel's answer. */
#include <stdio.h>
#include <string.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "real_work.h"

int run_work(const char* script, char* out, size_t size) {
    static const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},       {LUA_TABLIBNAME, luaopen_table},
                                         {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
                                         {LUA_COLIBNAME, luaopen_coroutine}};
    lua_State* L = luaL_newstate();
    if (!L) {
        snprintf(out, size, "no memory for a Lua state");
        return 1;
    }
    for (size_t i = 0; i < sizeof libraries / sizeof libraries[0]; i++) {
        luaL_requiref(L, libraries[i].name, libraries[i].func, 1);
        lua_pop(L, 1);
    }
    int failed = luaL_loadfile(L, script) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK;
    const char* text = lua_tostring(L, -1);
    snprintf(out, size, "%s", text ? text : "(no text)");
    lua_close(L);
    return failed;
}
