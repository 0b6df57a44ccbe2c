#pragma once

#include <cstdint>

namespace parlavox {

// Virtual-key codes and key message numbers of push-to-talk events. The codes are the ones the
// settings store in `hotkey` / `other`, so they stay as they are whatever the platform.
namespace vk {
constexpr int kShift = 16, kCtrl = 17, kAlt = 18;
constexpr int kLeftWin = 91, kRightWin = 92;
constexpr int kLeftShift = 160, kRightShift = 161;
constexpr int kLeftCtrl = 162, kRightCtrl = 163;
constexpr int kLeftAlt = 164, kRightAlt = 165;
constexpr int kSpace = 32, kF1 = 112;

constexpr bool IsShift(int code) { return code == kShift || code == kLeftShift || code == kRightShift; }
constexpr bool IsCtrl(int code) { return code == kCtrl || code == kLeftCtrl || code == kRightCtrl; }
constexpr bool IsAlt(int code) { return code == kAlt || code == kLeftAlt || code == kRightAlt; }
constexpr bool IsWin(int code) { return code == kLeftWin || code == kRightWin; }
} // namespace vk

} // namespace parlavox
