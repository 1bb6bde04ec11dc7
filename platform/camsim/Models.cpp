/*
 * Derives a camera's name, sensor size and abilities from its id. A variant id is first mapped to
 * its canonical model, which selects the sensor size and cooling, while sensor shift depends on
 * the reported id itself. Ids that no case lists keep the defaults of ModelInfo.
 */
#include "platform/camsim/Models.h"

namespace platform::camsim {

namespace {

struct Entry {
  std::uint32_t id;
  const char* name;
};

constexpr Entry kNames[] = {
    {141, "Br275"},    {151, "Br205"},      {153, "QV Edu"},     {158, "Br175"},
    {160, "Zenthe X"}, {161, "Zenthe 1"},   {163, "Zenthe 3"},   {177, "QV 200"},
    {178, "QV 250"},   {179, "QV 300"},     {180, "QV 350"},     {181, "QV 252"},
    {186, "QV 253"},   {410, "Zenthe 2.1"}, {423, "Zenthe 2.2"}, {439, "QV 450"},
};

// Variant ids some cameras report for another model.
std::uint32_t canonicalId(std::uint32_t id) {
  switch (id) {
    case 162:
      return 178;
    case 163:
      return 179;
    case 164:
      return 180;
    case 165:
    case 394:
    case 437:
      return 181;
    case 230:
      return 186;
    default:
      return id;
  }
}

}  // namespace

ModelInfo modelInfo(std::uint32_t id) {
  ModelInfo m;
  m.id = id;
  m.canonical = canonicalId(id);
  // The id's own name wins over the canonical one. The test for 'U' means "still Unknown", so no
  // name in the table may start with that letter. Id 163 stays "Zenthe 3", while 162 has no entry
  // and becomes "QV 250".
  for (const Entry& e : kNames)
    if (e.id == id || (e.id == m.canonical && m.name[0] == 'U')) m.name = e.name;
  switch (m.canonical) {
    case 141:
    case 151:
      m.sensorWidth = 1600;
      m.sensorHeight = 1200;
      break;
    case 178:
    case 181:
    case 186:
    case 410:
      m.sensorWidth = 1392;
      m.sensorHeight = 1040;
      break;
    case 179:
    case 180:
      m.sensorWidth = 2048;
      m.sensorHeight = 1536;
      break;
    case 423:
    case 439:
      m.sensorWidth = 1616;
      m.sensorHeight = 1216;
      break;
    default:
      break;
  }
  m.sensorShift = id == kSensorShiftModel;
  switch (m.canonical) {
    case 178:
    case 180:
    case 181:
    case 186:
    case 410:
    case 423:
    case 439:
      m.snapshot = true;
      break;
    default:
      // Tests the reported id, since 163 and 179 share canonical id 179 but only 163 has the
      // snapshot path.
      m.snapshot = id == 163;
      break;
  }
  m.cooling = m.canonical == 186;
  return m;
}

}  // namespace platform::camsim
