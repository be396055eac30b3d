#pragma once

// The effects slot's settings as the engine-wide commands set them and the
// snapshot shows them: target, type, mode, mix and each effect's parameter and
// resonance. Audio thread only. The effect processing itself lives elsewhere;
// this record is what it reads.

#include <cstdint>

namespace zel {

class FxSettings {
 public:
  static constexpr int32_t kOff = -2;
  static constexpr int32_t kMaster = -1;
  static constexpr int kTypeCount = 16;

  int32_t target() const { return target_; }
  uint8_t type() const { return type_; }
  bool send() const { return send_; }
  float mix() const { return mix_; }

  // True when the change resets the effect's memory (switching a delay or
  // reverb off does not: its tail rings out).
  bool setTarget(int32_t target);
  // Always resets the effect's memory.
  void setType(uint8_t type);
  // True when the mode changed (which resets the effect's memory).
  bool setSend(bool send);
  void setMix(float mix);
  void setParam(float value);
  void setResonance(float value);
  void kill() { target_ = kOff; }

  // What the snapshot shows for the current type.
  float reportedParam() const;
  float reportedResonance() const;

 private:
  int32_t target_ = kOff;
  uint8_t type_ = 1;
  bool send_ = false;
  float mix_ = 1.0f;
  float filterAmount_ = 0.0f;
  float filterResonance_ = 0.0f;
  float beatKnob_ = 4.0f / 6.0f;  // one beat
  float delayFeedback_ = 0.4f;
  float pingPongFeedback_ = 0.4f;
  float spiralFeedback_ = 0.4f;
  float flangerSpeed_ = 0.5f;
  float flangerFeedback_ = 0.35f;
  float phaserSpeed_ = 0.5f;
  float phaserFeedback_ = 0.35f;
  float pitch_ = 0.0f;
  float roomSize_ = 0.5f;
  float damping_ = 0.4f;
  float gateDuty_ = 0.5f;
};

}  // namespace zel
