/*
 * Tests media types, the sample allocator, and a graph of three filters: a source, a copying
 * transform and a sink. Connecting the pins settles a media type, pausing makes buffers available,
 * and Deliver then sends a frame from the source through the copy filter to the sink, which
 * records it. The Graph fixture connects from the source downwards but changes state from the sink
 * upwards. Samples, pins and types returned by the interfaces belong to the caller, so the tests
 * release each one, and buffers still on loan hold up the allocator's release of its memory.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dshow/Allocator.h"
#include "platform/dshow/MediaType.h"
#include "tests/platform/dshow/TestFilters.h"

namespace {

using namespace dshow_test;

// {11111111-2222-3333-4444-555555555555} and a second subtype.
constexpr GUID kSubtypeA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Differs from the first only in its leading field, so a refusal between the two rests on the
// subtype.
constexpr GUID kSubtypeB = {0x11111112, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

CMediaType VideoType(const GUID& subtype, ULONG sampleSize) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetSampleSize(sampleSize);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->bmiHeader.biWidth = 4;
  // A negative height means that rows are stored from the top down.
  vih->bmiHeader.biHeight = -4;
  return mt;
}

// ---- Media types ------------------------------------------------------------------

TEST(MediaType, CopiesOwnTheirFormatBlock) {
  CMediaType a = VideoType(kSubtypeA, 16);
  CMediaType b = a;
  // Each copy needs a format block of its own; with a shared one the width set below would change
  // in both, and each would free it.
  ASSERT_NE(a.pbFormat, b.pbFormat);
  EXPECT_TRUE(a == b);
  reinterpret_cast<VIDEOINFOHEADER*>(b.pbFormat)->bmiHeader.biWidth = 8;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(a.pbFormat)->bmiHeader.biWidth, 4);

  AM_MEDIA_TYPE* heap = CreateMediaType(&a);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->cbFormat, sizeof(VIDEOINFOHEADER));
  EXPECT_NE(heap->pbFormat, a.pbFormat);
  // Replaces the width of 8 with the heap copy's 4, so both are equal again.
  b = *heap;
  EXPECT_TRUE(a == b);
  // Frees the structure as well as its format block, since CreateMediaType allocated both.
  DeleteMediaType(heap);
}

TEST(MediaType, PartialMatches) {
  const CMediaType full = VideoType(kSubtypeA, 16);
  CMediaType any;
  any.majortype = GUID_NULL;
  CMediaType video(&MEDIATYPE_Video);
  CMediaType otherSubtype(&MEDIATYPE_Video);
  otherSubtype.SetSubtype(&kSubtypeB);
  struct Case {
    const CMediaType* partial;
    // GUID_NULL as major type matches anything, and a type with only a major type matches on that
    // alone. A subtype that is given has to agree.
    bool matches;
  } cases[] = {{&any, true}, {&video, true}, {&otherSubtype, false}, {&full, true}};
  for (const Case& c : cases) EXPECT_EQ(full.MatchesPartial(c.partial), c.matches);
  EXPECT_TRUE(video.IsPartiallySpecified());
  EXPECT_FALSE(full.IsPartiallySpecified());
}

// ---- Allocator and samples ----------------------------------------------------------

struct AllocatorFixture : ::testing::Test {
  Ref<CMemAllocator> allocator{CMemAllocator::Create()};
  HRESULT Set(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES request{buffers, size, align, prefix}, actual{};
    return allocator->SetProperties(&request, &actual);
  }
  // Returns null when no buffer is lent. Otherwise the caller holds a reference, and the buffer
  // goes back to the allocator only on Release.
  IMediaSample* Get(DWORD flags = 0, HRESULT* result = nullptr) {
    IMediaSample* s = nullptr;
    const HRESULT hr = allocator->GetBuffer(&s, nullptr, nullptr, flags);
    if (result) *result = hr;
    return s;
  }
};

TEST_F(AllocatorFixture, LendsItsBuffersUntilDecommitted) {
  HRESULT hr;
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
  EXPECT_EQ(Get(0, &hr), nullptr);
  EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
  ASSERT_EQ(Set(2, 100, 64, 8), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // Properties are fixed while the allocator is committed.
  EXPECT_EQ(Set(3, 100), VFW_E_ALREADY_COMMITTED);

  IMediaSample* a = Get();
  IMediaSample* b = Get();
  ASSERT_TRUE(a && b);
  // Both buffers are out, so without AM_GBF_NOWAIT this call would block the test.
  EXPECT_EQ(Get(AM_GBF_NOWAIT, &hr), nullptr);
  EXPECT_EQ(hr, VFW_E_TIMEOUT);
  for (IMediaSample* s : {a, b}) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(s->GetSize(), 100);
    // The alignment applies to the start of the prefix: with 64 and 8 the data itself lies 8 bytes
    // past a multiple of 64.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p - 8) % 64, 0u);  // prefix, then the data
  }
  b->Release();
  EXPECT_EQ(allocator->FreeCount(), 1);
  b = Get(AM_GBF_NOWAIT);
  ASSERT_NE(b, nullptr);

  // Decommit succeeds with samples still out. It stops new loans at once, but the memory has to
  // wait for both releases below.
  ASSERT_EQ(allocator->Decommit(), S_OK);
  EXPECT_EQ(Get(0, &hr), nullptr);
  EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
  EXPECT_EQ(Set(1, 10), VFW_E_BUFFERS_OUTSTANDING);
  a->Release();
  b->Release();
  EXPECT_EQ(allocator->FreeCount(), 0);  // freed once all came back
  EXPECT_EQ(Set(1, 10), S_OK);
  // An alignment of 3 is not a power of two.
  EXPECT_EQ(Set(1, 10, 3), VFW_E_BADALIGN);
}

TEST_F(AllocatorFixture, DecommitEndsAWaitForABuffer) {
  ASSERT_EQ(Set(1, 16), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* held = Get();
  // Must hold before the thread starts: leaving the test with an unjoined std::thread would
  // terminate the program.
  ASSERT_NE(held, nullptr);
  HRESULT waited = S_OK;
  std::thread waiter([&] { Get(0, &waited); });
  // May run before or after the waiter reaches GetBuffer; either way the waiter has to get
  // VFW_E_NOT_COMMITTED.
  allocator->Decommit();
  waiter.join();  // hangs here if the wait is not ended
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  held->Release();
}

TEST_F(AllocatorFixture, SamplePropertiesAndTheirReset) {
  ASSERT_EQ(Set(1, 16), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* s = Get();
  REFERENCE_TIME start = 10, stop = 20, a = 0, b = 0;
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  s->SetTime(&start, nullptr);
  EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
  // With no stop time set, the sample reports the start plus one: 10 + 1.
  EXPECT_EQ(b, 11);
  s->SetTime(&start, &stop);
  EXPECT_EQ(s->GetTime(&a, &b), S_OK);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 20);
  EXPECT_EQ(s->GetMediaTime(&a, &b), VFW_E_MEDIA_TIME_NOT_SET);
  // The arguments are swapped on purpose, so reading back 20 shows that media time is kept apart
  // from the stream time set above.
  s->SetMediaTime(&stop, &start);
  EXPECT_EQ(s->GetMediaTime(&a, &b), S_OK);
  EXPECT_EQ(a, 20);
  // Runs each flag through its setter and getter: it starts as S_FALSE and reads S_OK once set.
  for (auto [set, get] :
       {std::pair{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
        std::pair{&IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
        std::pair{&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity}}) {
    EXPECT_EQ((s->*get)(), S_FALSE);
    (s->*set)(1);
    EXPECT_EQ((s->*get)(), S_OK);
  }
  // The buffer holds 16 bytes, so 17 is refused and 16 just fits.
  EXPECT_EQ(s->SetActualDataLength(17), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(16), S_OK);
  AM_MEDIA_TYPE* t = nullptr;
  EXPECT_EQ(s->GetMediaType(&t), S_FALSE);
  CMediaType mt = VideoType(kSubtypeA, 16);
  s->SetMediaType(&mt);
  ASSERT_EQ(s->GetMediaType(&t), S_OK);
  EXPECT_TRUE(CMediaType(*t) == mt);
  // The comparison above used a copy, so the type returned by GetMediaType still has to be freed
  // here.
  DeleteMediaType(t);

  s->Release();
  s = Get();  // the same buffer, its properties cleared
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->GetActualDataLength(), 0);
  EXPECT_EQ(s->GetMediaType(&t), S_FALSE);
  s->Release();
}

// ---- Filters: connection, states and streaming ---------------------------------------

struct Graph : ::testing::Test {
  Ref<TestSource> source{new TestSource({VideoType(kSubtypeA, 16)}, 16)};
  Ref<TestCopyFilter> copy{new TestCopyFilter};
  Ref<TestSink> sink{new TestSink};

  HRESULT ConnectAll() {
    // The copy filter's input goes first, because its output has no type to offer until the input
    // is connected.
    HRESULT hr = source->Pin()->Connect(copy->InputPin(), nullptr);
    if (FAILED(hr)) return hr;
    return copy->OutputPin()->Connect(sink->Pin(), nullptr);
  }
  // Downstream first, as a graph does.
  template <class Op>
  HRESULT Each(Op op) {
    // With the sink first, receivers are ready before the source can send. The first failure ends
    // the walk, and success codes other than S_OK are not passed on.
    for (IMediaFilter* f : std::initializer_list<IMediaFilter*>{sink.get(), copy.get(), source.get()})
      if (HRESULT hr = op(f); FAILED(hr)) return hr;
    return S_OK;
  }
  HRESULT StopAll() {
    return Each([](IMediaFilter* f) { return f->Stop(); });
  }
  HRESULT PauseAll() {
    return Each([](IMediaFilter* f) { return f->Pause(); });
  }
  HRESULT RunAll() {
    return Each([](IMediaFilter* f) { return f->Run(0); });
  }
  void TearDown() override {
    // Pins refuse to disconnect while their filter is active, so stopping comes first. Each end is
    // then disconnected by itself; a pin that was never connected just answers S_FALSE.
    StopAll();
    source->Pin()->Disconnect();
    copy->InputPin()->Disconnect();
    copy->OutputPin()->Disconnect();
    sink->Pin()->Disconnect();
  }
};

TEST_F(Graph, OutputConnectsOnlyAfterTheInput) {
  CMediaType mt;
  EXPECT_EQ(copy->OutputPin()->GetMediaType(0, &mt), E_UNEXPECTED);
  EXPECT_EQ(copy->OutputPin()->Connect(sink->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_FALSE(copy->OutputPin()->IsConnected());
  EXPECT_FALSE(sink->Pin()->IsConnected());

  ASSERT_EQ(ConnectAll(), S_OK);
  IPin* peer = nullptr;
  ASSERT_EQ(copy->InputPin()->ConnectedTo(&peer), S_OK);
  // The cast gives the IPin address within the pin object, which is what ConnectedTo returns.
  EXPECT_EQ(peer, static_cast<IPin*>(source->Pin()));
  peer->Release();
  AM_MEDIA_TYPE connected{};
  ASSERT_EQ(sink->Pin()->ConnectionMediaType(&connected), S_OK);
  EXPECT_TRUE(connected.subtype == kSubtypeA);
  // Only the format block is freed, as the structure itself is a local variable.
  FreeMediaType(connected);
  EXPECT_EQ(source->Pin()->Connect(copy->InputPin(), nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_NE(copy->OutputPin()->Allocator(), nullptr);
}

TEST_F(Graph, RefusedTypesLeaveThePinsUnconnected) {
  sink->accept = [](const CMediaType& t) { return t.subtype == kSubtypeB; };
  ASSERT_EQ(source->Pin()->Connect(copy->InputPin(), nullptr), S_OK);
  EXPECT_EQ(copy->OutputPin()->Connect(sink->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_FALSE(copy->OutputPin()->IsConnected());
  EXPECT_EQ(copy->OutputPin()->Allocator(), nullptr);

  // A type the sink proposes is tried as well, and refused by the transform.
  sink->offered = {VideoType(kSubtypeB, 16)};
  EXPECT_EQ(copy->OutputPin()->Connect(sink->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);

  // A fully given type is the only one tried.
  sink->accept = nullptr;
  const CMediaType b = VideoType(kSubtypeB, 16);
  // The result differs from the searches above: one given type was refused, rather than no
  // candidate being found.
  EXPECT_EQ(copy->OutputPin()->Connect(sink->Pin(), &b), VFW_E_TYPE_NOT_ACCEPTED);
  const CMediaType a = VideoType(kSubtypeA, 16);
  EXPECT_EQ(copy->OutputPin()->Connect(sink->Pin(), &a), S_OK);
}

TEST_F(Graph, SamplesFlowOnlyWhileActive) {
  ASSERT_EQ(ConnectAll(), S_OK);
  const std::vector<BYTE> frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(source->Deliver(frame), VFW_E_NOT_COMMITTED);  // stopped: no buffers yet

  ASSERT_EQ(PauseAll(), S_OK);
  EXPECT_EQ(copy->InputPin()->Disconnect(), VFW_E_NOT_STOPPED);
  ASSERT_EQ(source->Deliver(frame), S_OK);
  copy->drop = true;
  // The source sees success for a dropped frame, which is why three deliveries leave two samples
  // in the sink.
  ASSERT_EQ(source->Deliver(frame), S_OK);  // dropped, not an error
  copy->drop = false;
  ASSERT_EQ(RunAll(), S_OK);
  // Shorter than the 16 byte buffer: the sink must see the actual length of 2, without bytes left
  // from earlier frames.
  ASSERT_EQ(source->Deliver({9, 9}), S_OK);
  const auto samples = sink->Samples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].bytes, frame);
  EXPECT_EQ(samples[1].bytes, (std::vector<BYTE>{9, 9}));

  // While flushing nothing is passed on.
  ASSERT_EQ(copy->InputPin()->BeginFlush(), S_OK);
  // BeginFlush was called on the copy filter's input, so this shows that it travels downstream.
  EXPECT_TRUE(sink->Pin()->IsFlushing());
  // S_FALSE is not a failure code, so a check with FAILED alone would miss that the frame was
  // refused.
  EXPECT_EQ(source->Deliver(frame), S_FALSE);
  ASSERT_EQ(copy->InputPin()->EndFlush(), S_OK);
  EXPECT_FALSE(sink->Pin()->IsFlushing());

  ASSERT_EQ(StopAll(), S_OK);
  EXPECT_EQ(copy->OutputPin()->Disconnect(), S_OK);
  EXPECT_EQ(copy->OutputPin()->Disconnect(), S_FALSE);
  EXPECT_EQ(sink->Samples().size(), 2u);
}

TEST_F(Graph, ANewTypeOnASampleMustPassTheInputCheck) {
  ASSERT_EQ(ConnectAll(), S_OK);
  ASSERT_EQ(PauseAll(), S_OK);
  CMediaType other = VideoType(kSubtypeB, 16);
  // The callback changes the sample before it is sent. The input was connected with the first
  // subtype, so a sample announcing the second is rejected and never reaches the sink.
  EXPECT_EQ(source->Deliver({1}, [&](IMediaSample* s) { s->SetMediaType(&other); }),
            VFW_E_INVALIDMEDIATYPE);
  CMediaType same = VideoType(kSubtypeA, 16);
  EXPECT_EQ(source->Deliver({1}, [&](IMediaSample* s) { s->SetMediaType(&same); }), S_OK);
  EXPECT_EQ(sink->Samples().size(), 1u);
}

TEST_F(Graph, PinsAndTheirFilter) {
  IEnumPins* pins = nullptr;
  ASSERT_EQ(copy->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG n = 0;
  // Three pins are asked for and the filter has two, so the call returns S_FALSE with n set to 2.
  EXPECT_EQ(pins->Next(3, got, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  PIN_DIRECTION dir;
  got[0]->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_INPUT);
  got[1]->QueryDirection(&dir);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  PIN_INFO info{};
  ASSERT_EQ(got[1]->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(copy.get()));
  EXPECT_STREQ(info.achName, "XForm Out");
  // QueryPinInfo returned the filter with a reference that the caller must give back.
  info.pFilter->Release();
  for (IPin* p : {got[0], got[1]}) p->Release();

  pins->Reset();
  // Moves past the input pin. The clone takes over this position, so its first pin is the output.
  EXPECT_EQ(pins->Skip(1), S_OK);
  IEnumPins* clone = nullptr;
  ASSERT_EQ(pins->Clone(&clone), S_OK);
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
  char* id = nullptr;
  ASSERT_EQ(got[0]->QueryId(&id), S_OK);
  EXPECT_STREQ(id, "XForm Out");
  // The id string was allocated for the caller, who frees it with the COM task allocator.
  CoTaskMemFree(id);
  got[0]->Release();
  clone->Release();
  pins->Release();

  IPin* found = nullptr;
  ASSERT_EQ(copy->FindPin("XForm In", &found), S_OK);
  EXPECT_EQ(found, static_cast<IPin*>(copy->InputPin()));
  found->Release();
  EXPECT_EQ(copy->FindPin("nothing", &found), VFW_E_NOT_FOUND);
}

}  // namespace
