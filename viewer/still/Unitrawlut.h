// The live raw lookup tables: three 256-entry tables (red, green and blue
// mosaic sites) that the frame callback applies in place to every raw 8-bit
// frame, and the gamma / gain / offset formula they share with the still-image
// colour correction.
//
// The tables are built on the main thread and published whole: a frame is
// always mapped by one complete set, read once per frame by the camera thread.
// The colour-correction window's BuildRawLUTs, SetRawRGBFactors and
// GetRawRGBFactors forward to the functions of the same names here.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/Published.h"
#include "platform/win/WinTypes.h"

// One entry of the shared table formula: trunc((i / 256)^(1 / gamma) x gain x 255)
// + offset, clamped to 0..255.
std::uint16_t LutEntry(int i, double gamma, double gain, int offset);
// The 256 entries of a table.
void BuildLutTable(std::uint16_t* table, double gamma, double gain, int offset);

// One complete set of live tables. The 16-bit tables hold 0..255; the mapping
// uses their low 8 bits, kept in the byte tables.
struct RawLutSet {
  std::array<std::uint16_t, 256> red{};
  std::array<std::uint16_t, 256> green{};
  std::array<std::uint16_t, 256> blue{};
  std::array<BYTE, 256> red8{};
  std::array<BYTE, 256> green8{};
  std::array<BYTE, 256> blue8{};
  // Fills the byte tables from the 16-bit ones.
  void Finish();
};

// Where the current set is published. Readers take the set once per frame;
// writers replace it as a whole.
using RawLutPublisher = Published<RawLutSet>;

// The viewer's live tables. Until the first BuildRawLUTs none are published
// and frames pass unchanged.
extern RawLutPublisher LiveRawLuts;

// Parameters of the live tables (main thread only).
extern double RawFactorRed;
extern double RawFactorGreen;
extern double RawFactorBlue;
extern double RawLutGamma;
extern double RawLutGain;
extern double RawLutOffset;

// A set built from gamma, gain, offset and the three channel factors.
std::shared_ptr<RawLutSet> MakeRawLutSet(double gamma, double gain, int offset, double red,
                                         double green, double blue);

// The smallest gamma of the live tables (the gamma track bar's first step);
// BuildRawLUTs takes smaller values, 0 included, as this one.
inline constexpr double RawLutMinimumGamma = 0.001;

// Remembers gamma, gain and offset, builds the tables with the current factors
// and publishes them (main thread).
void BuildRawLUTs(double gamma, double gain, int offset);
// Stores the factors and rebuilds with the remembered gamma, gain and offset.
void SetRawRGBFactors(double red, double green, double blue);
void GetRawRGBFactors(double* red, double* green, double* blue);
// Back to the state before the first BuildRawLUTs (tests).
void ResetRawLUTs();

// Maps a width x height frame through a set in place, by the site of each
// sample counted from the first sample: even row G R, odd row B G.
void MapRawFrame(const RawLutSet& tables, BYTE* data, int width, int height);
// One row of such a frame: oddRow says which of the two kinds it is.
void MapRawRow(const RawLutSet& tables, BYTE* row, int width, bool oddRow);
// The same without vector instructions (what runs where the processor lacks them).
void MapRawRowPortable(const RawLutSet& tables, BYTE* row, int width, bool oddRow);

// The frame callback's hook: maps the frame through the current live tables
// when length equals width x height, else leaves it unchanged. context is not
// used.
void ApplyRawLUT(void* context, BYTE* data, ULONG length, int width, int height);
// The same through a given publisher.
void ApplyRawLUTFrom(const RawLutPublisher& publisher, BYTE* data, ULONG length, int width,
                     int height);
