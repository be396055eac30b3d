/*
 * Routes client creation to JACK or ALSA and records which one was chosen in an atomic pointer
 * that other threads may read. Both backends live as long as the selecting object, so that pointer
 * stays valid.
 */
#include "platform/midi/DefaultMidiSystem.h"

#include "platform/jack/JackClients.h"
#include "platform/midi/AlsaSequencerSystem.h"
#include "platform/midi/JackMidiSystem.h"

namespace zel::platform {

// current_ starts at ALSA so that name() has a backend to ask before a client is created.
SelectingMidiSystem::SelectingMidiSystem()
    : jack_(std::make_unique<JackMidiSystem>()),
      alsa_(std::make_unique<AlsaSequencerSystem>()),
      current_(alsa_.get()) {}

std::unique_ptr<MidiClient> SelectingMidiSystem::openJack(const char* name, MidiStatus& status) {
  if (!JackClients::serverVisible()) return nullptr;
  std::unique_ptr<MidiClient> client = jack_->createClient(name, status);
  // Moved only on success: a failed try from createPreferredClient leaves the backend in use as it
  // was.
  if (client) current_ = jack_.get();
  return client;
}

std::unique_ptr<MidiClient> SelectingMidiSystem::createClient(const char* name,
                                                              MidiStatus& status) {
  if (std::unique_ptr<MidiClient> client = openJack(name, status)) return client;
  // Needed when JACK served the last client but does not open now.
  current_ = alsa_.get();
  return alsa_->createClient(name, status);
}

bool SelectingMidiSystem::anotherBackendReady() {
  return current_.load() == alsa_.get() && JackClients::serverVisible() &&
         !JackClients::serverGone();
}

std::unique_ptr<MidiClient> SelectingMidiSystem::createPreferredClient(const char* name) {
  MidiStatus ignored = kMidiOk;
  return openJack(name, ignored);
}

std::unique_ptr<MidiSystem> defaultMidiSystem() {
  return std::make_unique<SelectingMidiSystem>();
}

}  // namespace zel::platform
