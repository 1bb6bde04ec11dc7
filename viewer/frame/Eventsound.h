// The player behind TFormMain::PlayEventSound and the sound files of its kinds.
#pragma once

#include <memory>

#include "platform/sound/EventPlayer.h"

// File of a sound kind 1..6 ("CAMERA.WAV" ...); null for any other kind.
const char* EventSoundFile(unsigned kind);
// Replaces the player (tests install one that records); null restores the
// default player, made on first use.
void SetEventSoundPlayer(std::unique_ptr<platform::sound::EventPlayer> player);
