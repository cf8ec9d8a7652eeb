// The coil and register blocks of the unit's map, as the plug-in's poll reads
// them, for tests that compare what a master reads with the model.
#pragma once

#include <array>

namespace sim_test {

struct Block {
  int address;
  int count;
};

inline constexpr std::array<Block, 2> kCoilBlocks{{{256, 12}, {0, 176}}};

inline constexpr std::array<Block, 21> kRegisterBlocks{{
    {700, 2}, {703, 1}, {707, 4}, {713, 1}, {810, 3}, {0, 1},   {11, 1},
    {1, 1},   {13, 1},  {720, 8}, {276, 1}, {275, 1}, {274, 1}, {628, 1},
    {604, 1}, {400, 8}, {730, 1}, {624, 1}, {712, 1}, {750, 1}, {752, 1},
}};

}  // namespace sim_test
