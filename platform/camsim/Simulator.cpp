#include "platform/camsim/Simulator.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace platform::camsim {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parseNumber(std::string_view s, std::uint32_t* out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

bool parseEntry(std::string_view entry, int position, CameraConfig* c, std::string* why) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= entry.size(); ++i) {
    if (i == entry.size() || entry[i] == '/') {
      parts.push_back(trim(entry.substr(start, i - start)));
      start = i + 1;
    }
  }
  std::string_view head = parts[0];
  std::string_view serial;
  if (const std::size_t colon = head.find(':'); colon != std::string_view::npos) {
    serial = trim(head.substr(colon + 1));
    head = trim(head.substr(0, colon));
  }
  if (!head.empty() &&
      (head.back() == 'c' || head.back() == 'm' || head.back() == 'C' || head.back() == 'M')) {
    c->monochrome = head.back() == 'm' || head.back() == 'M';
    head.remove_suffix(1);
  }
  if (!parseNumber(head, &c->model) || c->model == 0) {
    *why = "bad model";
    return false;
  }
  if (serial.empty()) {
    c->serial = c->model * 100000u + std::uint32_t(position) + 1;
  } else if (!parseNumber(serial, &c->serial) || c->serial == 0) {
    *why = "bad serial number";
    return false;
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] == "uncalibrated")
      c->uncalibrated = true;
    else if (parts[i] == "usb1")
      c->usb1 = true;
    else if (parts[i] == "noopen")
      c->noOpen = true;
    else if (parts[i] == "reversed")
      c->reversedX = c->reversedY = true;
    else if (parts[i] == "reversedx")
      c->reversedX = true;
    else if (parts[i] == "reversedy")
      c->reversedY = true;
    else if (parts[i] == "slide")
      c->slide = true;
    else if (parts[i] == "clip254")
      c->clip254 = true;
    else {
      *why = "unknown option '" + std::string(parts[i]) + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<CameraConfig> parseSimConfig(std::string_view text, std::string* errors) {
  std::vector<CameraConfig> out;
  text = trim(text);
  if (text.empty()) text = "160c";
  if (text == "none") return out;
  std::set<std::uint32_t> serials;
  std::size_t start = 0;
  int position = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && text[i] != ',') continue;
    const std::string_view entry = trim(text.substr(start, i - start));
    start = i + 1;
    if (entry.empty()) continue;
    CameraConfig c;
    std::string why;
    if (!parseEntry(entry, position, &c, &why)) {
      if (errors) *errors += "QUENFOR_SIM: '" + std::string(entry) + "': " + why + "\n";
      continue;
    }
    if (!serials.insert(c.serial).second) {
      if (errors)
        *errors += "QUENFOR_SIM: '" + std::string(entry) + "': serial number used twice\n";
      continue;
    }
    out.push_back(c);
    ++position;
  }
  return out;
}

Simulator& Simulator::instance() {
  static Simulator s;
  return s;
}

Simulator::Simulator() {
  reload();
}

void Simulator::reload() {
  std::string errors;
  const char* env = std::getenv("QUENFOR_SIM");
  const auto configs = parseSimConfig(env ? env : "", &errors);
  if (!errors.empty()) std::fputs(errors.c_str(), stderr);
  configure(configs);
}

void Simulator::configure(const std::vector<CameraConfig>& cameras) {
  std::vector<std::shared_ptr<Camera>> built;
  for (const CameraConfig& c : cameras) built.push_back(std::make_shared<Camera>(c));
  std::lock_guard lock(mutex_);
  cameras_ = std::move(built);
}

std::vector<std::shared_ptr<Camera>> Simulator::attached() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Camera>> out;
  for (const auto& c : cameras_)
    if (c->attached()) out.push_back(c);
  return out;
}

int Simulator::attachedCount() const {
  return int(attached().size());
}

std::vector<std::shared_ptr<Camera>> Simulator::all() const {
  std::lock_guard lock(mutex_);
  return cameras_;
}

std::shared_ptr<Camera> Simulator::findBySerial(std::uint32_t serial) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : cameras_)
    if (c->serial() == serial) return c;
  return nullptr;
}

bool Simulator::unplug(int index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= int(cameras_.size())) return false;
  cameras_[std::size_t(index)]->setAttached(false);
  return true;
}

bool Simulator::plug(int index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= int(cameras_.size())) return false;
  cameras_[std::size_t(index)]->setAttached(true);
  return true;
}

}  // namespace platform::camsim
