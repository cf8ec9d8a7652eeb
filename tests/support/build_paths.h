// Where this build put what the tests, fuzzers and benchmarks start, load
// and read. Only build_paths.cpp is compiled with these folders: every other
// source then compiles alike in any clone of the repository, so a compiler
// cache shares its objects between clones (CI builds a fresh one each run).
#pragma once

namespace test_support {

// The smdhost program built beside the tests.
const char* SmdhostProgram();
// The ventorq-sim program built beside the tests.
const char* SimProgram();
// The ventorq.so built beside the tests.
const char* BuiltPlugin();
// The tests' data folder in the source tree (tests/data).
const char* TestDataDir();

}  // namespace test_support
