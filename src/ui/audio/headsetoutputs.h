#pragma once

// The mixer's headset outputs that feed the beltpack's two ears: the audio
// settings route and balance them, the sidetone mixes the microphone into them.
constexpr int kLeftHeadsetOutput = 2;
constexpr int kRightHeadsetOutput = 3;
