// Coils and holding registers that the control commands write, and the
// confirmation steps their echoes are awaited under.
#pragma once

#include <cstdint>

namespace ventorq {

inline constexpr int kUnitSwitchCoil = 176;         // codes 100, 102
inline constexpr int kUnitSwitchBySignalCoil = 276; // code 320; not holding register 276
inline constexpr int kReturnTempSetPointRegister = 11;
inline constexpr int kReturnHumiditySetPointRegister = 1;

inline constexpr int kCodeUnitOn = 100;
inline constexpr int kCodeUnitOff = 102;
inline constexpr int kCodeReturnTempSetPoint = 106;
inline constexpr int kCodeReturnHumiditySetPoint = 110;
inline constexpr int kCodeWriteRegister = 206;
inline constexpr int kCodeWriteRegisters = 210;
inline constexpr int kCodeSetPointBySignal = 310;
inline constexpr int kCodeSwitchBySignal = 320;
inline constexpr int kCodeSnapshotText = 801;
inline constexpr int kCodeSnapshotObject = 803;

inline constexpr int kResultPending = -1;
inline constexpr int kResultSuccess = 1;
inline constexpr int kResultFailure = 3;

// Echo of a multiple-register write: the function code, then the count.
inline constexpr std::uint16_t kWriteMultipleRegistersFunction = 16;

}  // namespace ventorq
