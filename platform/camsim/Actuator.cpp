/*
 * Turns the PWM values of two axes into a sensor position in pixels. The seed fixes the
 * parameters, so equal seeds give equal actuators. A move updates the stored mechanical state;
 * cross talk and drift are added only when position is read.
 */
#include "platform/camsim/Actuator.h"

#include <algorithm>
#include <cmath>

#include "platform/camsim/Random.h"

namespace platform::camsim {

Actuator::Actuator(std::uint64_t seed) {
  std::uint64_t s = seed ^ 0xA5A5F00DCAFEull;
  for (Axis& a : axes_) {
    a.amplitude = uniform(s, 3.1, 3.4);
    a.gamma = uniform(s, 1.45, 1.65);
    a.backlash = uniform(s, 0.008, 0.018);
    a.drift = uniform(s, 0.02, 0.06);
  }
  xToY_ = uniform(s, -0.006, 0.006);
  yToX_ = uniform(s, -0.006, 0.006);
  tau_ = uniform(s, 180.0, 300.0);
}

double Actuator::response(int axis, double pwm) const {
  const Axis& a = axes_[axis];
  const double t = std::clamp(pwm, 0.0, 1023.0) / 1023.0;
  return a.amplitude * std::pow(t, a.gamma);
}

void Actuator::powerOn(double simTime) {
  state_[0] = state_[1] = 0.0;
  pwm_[0] = pwm_[1] = 0;
  powerOnTime_ = simTime;
}

void Actuator::step(int axis, int pwm) {
  pwm = std::clamp(pwm, 0, 1023);
  pwm_[axis] = pwm;
  const double target = response(axis, pwm);
  const double h = axes_[axis].backlash;
  // The axis stops at the near edge of the play band, so the direction of approach matters: with
  // target 2.0 and h 0.01 it ends at 1.99 coming from 0, at 2.01 coming from 3.
  state_[axis] = std::clamp(state_[axis], target - h, target + h);
}

void Actuator::move(int firstX, int firstY, int finalX, int finalY) {
  if (firstX > 0) step(0, firstX);
  if (firstY > 0) step(1, firstY);
  step(0, finalX);
  step(1, finalY);
}

void Actuator::position(double simTime, double* x, double* y) const {
  const double warm = 1.0 - std::exp(-std::max(0.0, simTime - powerOnTime_) / tau_);
  *x = state_[0] + yToX_ * state_[1] + axes_[0].drift * warm;
  *y = state_[1] + xToY_ * state_[0] + axes_[1].drift * warm;
}

}  // namespace platform::camsim
