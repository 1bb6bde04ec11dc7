// The sensor-shift actuators: two axes whose PWM value (0 ... 1023) moves the
// sensor through a monotonic, slightly non-linear response with a little play
// (backlash), a small cross talk between the axes and a thermal drift that
// settles after power-on. Positions are in sensor pixels; a sensor pixel at
// column c then sees the scene at c + x.
#pragma once

#include <cstdint>

namespace platform::camsim {

class Actuator {
 public:
  struct Axis {
    double amplitude = 3.7;  // pixels at PWM 1023
    double gamma = 1.55;     // shape of the response
    double backlash = 0.015;
    double drift = 0.05;  // pixels after warm-up
  };

  // Parameters drawn from the seed (the camera's serial number).
  explicit Actuator(std::uint64_t seed);

  // The static response of an axis (0 = X, 1 = Y) in pixels, without play,
  // cross talk or drift.
  double response(int axis, double pwm) const;
  const Axis& axis(int a) const { return axes_[a]; }
  double crossTalkXToY() const { return xToY_; }
  double crossTalkYToX() const { return yToX_; }
  double warmUpTime() const { return tau_; }

  // Back to rest (PWM 0) and cold at simTime.
  void powerOn(double simTime);
  // A move through an optional first phase (0 = none) to the final values.
  void move(int firstX, int firstY, int finalX, int finalY);
  // A step of a movement sequence (the high-resolution build): the sequencer's
  // short drive pulses move the sensor further at high PWM than the steady
  // register drive, by what the movement tables' MagicCoef scaling of
  // kSequenceCoef percent takes back.
  void moveSequence(int firstX, int firstY, int finalX, int finalY);
  static constexpr int kSequenceCoef = 70;
  // The steady drive that a sequence value v amounts to (0 ... 1023).
  static int sequenceDrive(int v);
  int pwmX() const { return pwm_[0]; }
  int pwmY() const { return pwm_[1]; }
  // The sensor position at simTime (play, cross talk and drift included).
  void position(double simTime, double* x, double* y) const;

 private:
  void step(int axis, int pwm);

  Axis axes_[2];
  double xToY_ = 0.0;
  double yToX_ = 0.0;
  double tau_ = 240.0;
  double state_[2] = {0.0, 0.0};  // mechanical position with play
  int pwm_[2] = {0, 0};
  double powerOnTime_ = 0.0;
};

}  // namespace platform::camsim
