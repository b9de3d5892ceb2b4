#pragma once
// The sound probe: whether the machine has a sound output (an ALSA playback device, a PulseAudio or
// PipeWire server) before OpenAL Soft opens one, so that a machine without one runs the player silent
// instead of printing the sound libraries' errors.

namespace Shell {

/// When the machine has no sound output (no ALSA playback device, no PulseAudio or PipeWire server) and
/// neither the environment nor the user's configuration chooses one, OpenAL Soft is told to mix into its
/// null output (ALSOFT_DRIVERS=null), so the player runs silent without the sound libraries' errors. True
/// when it chose so.
bool ChooseSilentSoundWhenNoDevice();

}  // namespace Shell
