// The VM's allocation and collection against Lua 5.4's on binary trees: the
// same program (build a tree of a given depth, check it by counting its
// nodes, many times over, and keep one long-lived tree) runs on the VM over
// the test host and in an embedded Lua state, and the time ratio VM / Lua is
// printed.
//
//   bench_vm_collector [--depth D] [--memory MB]
//
// The VM's heap is the test host's memory area (--memory, default 16 MB), so
// deep trees make it collect many times.
#include "jvm/core/Collector.h"
#include "jvm/core/test/VmProgram.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tarnel::jvm;
using tarnel::jvm::test::FakeHostConfig;
using tarnel::jvm::test::VmProgram;

namespace {

// run(depth): a long-lived tree of `depth`; then for each depth d from 4 to
// `depth` step 2, 2^(depth - d + 4) trees of depth d built and counted; the
// sum of all counts plus the long-lived tree's count.
constexpr const char* kVmProgram = R"(
module trees
class Tree
  field left ref
  field right ref
end
class Main
  method make static sig int locals 2 stack 4
    new_object %Tree
    store_ref_1
    load_word_0
    if_le_zero leaf
    load_ref_1
    load_word_0
    push_byte 1
    int_sub
    invoke_static 0 @Main.make
    put_field &Tree.left
    load_ref_1
    load_word_0
    push_byte 1
    int_sub
    invoke_static 0 @Main.make
    put_field &Tree.right
  leaf:
    load_ref_1
    return_word
  end
  method count static sig ref stack 3
    load_ref_0
    get_field &Tree.left
    if_null leaf
    load_ref_0
    get_field &Tree.left
    invoke_static 0 @Main.count
    load_ref_0
    get_field &Tree.right
    invoke_static 0 @Main.count
    int_add
    push_byte 1
    int_add
    return_word
  leaf:
    push_byte 1
    return_word
  end
  method run static sig int locals 6 stack 4
    load_word_0
    invoke_static 0 @Main.make
    store_ref_1
    push_zero
    store_word_2
    push_byte 4
    store_word_3
  depths:
    load_word_3
    load_word_0
    if_int_gt done
    push_byte 1
    load_word_0
    load_word_3
    int_sub
    push_byte 4
    int_add
    int_shl
    store_word 4
  trees:
    load_word 4
    if_le_zero next
    load_word_3
    invoke_static 0 @Main.make
    invoke_static 0 @Main.count
    load_word_2
    int_add
    store_word_2
    int_inc 4 -1
    goto trees
  next:
    int_inc 3 2
    goto depths
  done:
    load_ref_1
    invoke_static 0 @Main.count
    load_word_2
    int_add
    return_word
  end
end
)";

constexpr const char* kLuaProgram = R"(
local function make(d)
  if d <= 0 then return {} end
  return { make(d - 1), make(d - 1) }
end
local function count(t)
  if t[1] == nil then return 1 end
  return count(t[1]) + count(t[2]) + 1
end
function run(depth)
  local long = make(depth)
  local sum = 0
  for d = 4, depth, 2 do
    for i = 1, 1 << (depth - d + 4) do sum = sum + count(make(d)) end
  end
  return sum + count(long)
end
)";

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    std::uint32_t depth = 14, memoryMb = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--depth") == 0) depth = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--memory") == 0) memoryMb = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    }
    if (depth < 4 || depth > 15 || memoryMb < 1 || memoryMb > 64) {
        std::fprintf(stderr, "usage: bench_vm_collector [--depth 4..15] [--memory 1..64]\n");
        return 2;
    }

    // Handles for the long-lived tree and the largest short-lived one, with room to spare.
    const std::uint32_t handles = std::min<std::uint32_t>((4u << depth) + 8192, 260000);
    VmProgram vm(FakeHostConfig{memoryMb << 20, handles, 1000});
    vm.load(kVmProgram);
    std::uint64_t vmResult = 0;
    auto start = std::chrono::steady_clock::now();
    const VmStatus s = vm.call("Main.run", {depth}, &vmResult);
    const double vmSeconds = seconds(start);
    if (s != status::kThreadFinished) {
        std::fprintf(stderr, "the VM program ended with status %u\n", s);
        return 1;
    }
    std::uint64_t collections = 0;
    for (std::uint64_t n : vm.vm->collector.collections) collections += n;

    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    if (luaL_dostring(lua, kLuaProgram) != LUA_OK) {
        std::fprintf(stderr, "lua: %s\n", lua_tostring(lua, -1));
        return 1;
    }
    lua_getglobal(lua, "run");
    lua_pushinteger(lua, depth);
    start = std::chrono::steady_clock::now();
    if (lua_pcall(lua, 1, 1, 0) != LUA_OK) {
        std::fprintf(stderr, "lua: %s\n", lua_tostring(lua, -1));
        return 1;
    }
    const double luaSeconds = seconds(start);
    const auto luaResult = static_cast<std::uint64_t>(lua_tointeger(lua, -1));
    lua_close(lua);

    std::printf("binary trees of depth %u, VM heap %u MB\n", depth, memoryMb);
    std::printf("  VM:  %.3f s, %llu nodes counted, %llu collections\n", vmSeconds,
                static_cast<unsigned long long>(vmResult & 0xFFFFFFFF), static_cast<unsigned long long>(collections));
    std::printf("  Lua: %.3f s, %llu nodes counted\n", luaSeconds, static_cast<unsigned long long>(luaResult));
    std::printf("  ratio VM / Lua: %.2f\n", vmSeconds / luaSeconds);
    return (vmResult & 0xFFFFFFFF) == luaResult ? 0 : 1;
}
