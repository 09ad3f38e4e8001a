// Shared parts of the catalogue's fuzz targets.
//
// Each target defines LLVMFuzzerTestOneInput and fuzzSeeds(). Built with
// clang's libFuzzer the engine drives it; built with the plain driver
// (FuzzMain.cpp) it runs given files, or, with "--smoke N", N deterministic
// mutations of its seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace modcatalog::fuzz {

std::vector<std::string> fuzzSeeds();

// A private folder of the fuzzing process, and a file in it holding `data`.
const std::string& scratchDir();
std::string writeScratch(const std::string& name, const std::uint8_t* data, std::size_t size);

} // namespace modcatalog::fuzz
