// The DirectSound stand-in's objects on a loopback device: what they accept and
// refuse, the ring's lock regions, the play cursor, reference counts and the
// immediate/deferred parameter sets.
#include "tests/acoustic/loopback_fixture.h"

namespace acoustic {
namespace {

using Objects = Loopback;

// Drives the sound object, its buffers and their 3D interfaces through direct calls and checks the
// returned codes, out parameters, reference counts and cursor positions. Wide sets of inputs are
// kept in tables whose loops name the current row with SCOPED_TRACE, so a failure points at its
// case. Buffers made by voice() belong to the fixture, which releases them when the device closes;
// a buffer that a test creates itself must be released by that test. The two playback tests move
// the cursor by calling render(), so their expected positions are computed from frame counts, not
// from wall time.
struct CreateCase {
  const char* name;
  DWORD size;
  DWORD flags;
  DWORD bytes;
  uint16_t channels;
  uint16_t bits;
  uint16_t tag;
  uint32_t rate;
  HRESULT expected;
};

TEST_F(Objects, CreateSoundBufferChecksLikeDirectSound) {
  const CreateCase cases[] = {
      {"mono16 3D", 20, kVoiceFlags, 32768, 1, 16, WAVE_FORMAT_PCM, 22050, DS_OK},
      {"mono8 3D", 20, kVoiceFlags, 32768, 1, 8, WAVE_FORMAT_PCM, 11025, DS_OK},
      {"any rate", 20, kVoiceFlags, 32768, 1, 16, WAVE_FORMAT_PCM, 7333, DS_OK},
      {"36-byte description", 36, kVoiceFlags, 32768, 1, 16, WAVE_FORMAT_PCM, 44100, DS_OK},
      {"stereo without 3D", 20, DSBCAPS_CTRLVOLUME, 32768, 2, 16, WAVE_FORMAT_PCM, 44100, DS_OK},
      {"stereo 3D", 20, kVoiceFlags, 32768, 2, 16, WAVE_FORMAT_PCM, 44100, DSERR_INVALIDPARAM},
      {"24-bit", 20, kVoiceFlags, 32768, 1, 24, WAVE_FORMAT_PCM, 44100, DSERR_BADFORMAT},
      {"float tag", 20, kVoiceFlags, 32768, 1, 16, 3, 44100, DSERR_BADFORMAT},
      {"rate too low", 20, kVoiceFlags, 32768, 1, 16, WAVE_FORMAT_PCM, 50, DSERR_BADFORMAT},
      {"rate 200000", 20, kVoiceFlags, 32768, 1, 16, WAVE_FORMAT_PCM, 200000, DS_OK},
      {"rate too high", 20, kVoiceFlags, 32768, 1, 16, WAVE_FORMAT_PCM, 200001, DSERR_BADFORMAT},
      {"bad size field", 24, kVoiceFlags, 32768, 1, 16, WAVE_FORMAT_PCM, 44100, DSERR_INVALIDPARAM},
      {"zero bytes", 20, kVoiceFlags, 0, 1, 16, WAVE_FORMAT_PCM, 44100, DSERR_INVALIDPARAM},
      {"3D with pan", 20, kVoiceFlags | DSBCAPS_CTRLPAN, 32768, 1, 16, WAVE_FORMAT_PCM, 44100,
       DSERR_INVALIDPARAM},
      {"mute flag without 3D", 20, DSBCAPS_MUTE3DATMAXDISTANCE, 32768, 1, 16, WAVE_FORMAT_PCM,
       44100, DSERR_INVALIDPARAM},
  };
  // The derived format fields are recomputed for each row, so a row differs from a valid
  // description only where its name says so.
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    WAVEFORMATEX f = mono_format(c.rate, c.bits);
    f.wFormatTag = c.tag;
    f.nChannels = c.channels;
    // Bytes in one frame over the row's channels: stereo 16-bit gives 2 * 16 / 8 = 4, and mono
    // 24-bit gives 3.
    f.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
    f.nAvgBytesPerSec = c.rate * f.nBlockAlign;
    DSBUFFERDESC desc{c.size, c.flags, c.bytes, 0, &f};
    // Starts as a non-null junk value, so the null check on refusal passes only if the call itself
    // cleared the pointer.
    IDirectSoundBuffer* b = reinterpret_cast<IDirectSoundBuffer*>(0x1);
    EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), c.expected);
    if (c.expected == DS_OK) {
      ASSERT_NE(b, nullptr);
      // A count of zero shows that the caller held the sole reference and that nothing else keeps
      // the buffer alive.
      EXPECT_EQ(b->Release(), 0u);
    } else {
      EXPECT_EQ(b, nullptr);
    }
  }
  EXPECT_EQ(ds_->CreateSoundBuffer(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
  // Size, flags and byte count match accepted rows of the table, which leaves the null format as
  // the reason for refusal.
  DSBUFFERDESC no_format{20, kVoiceFlags, 32768, 0, nullptr};
  IDirectSoundBuffer* b = nullptr;
  EXPECT_EQ(ds_->CreateSoundBuffer(&no_format, &b, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(Objects, PrimaryIsOneObjectWithTheListener) {
  DSBUFFERDESC desc{20, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr};
  IDirectSoundBuffer* again = nullptr;
  ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &again, nullptr), DS_OK);
  EXPECT_EQ(again, primary_);
  // Gives back the reference that the second creation added; the fixture still holds its own and
  // releases it in close().
  again->Release();
  // A primary buffer is described with zero bytes; asking for 4096 is refused even without the 3D
  // flag.
  DSBUFFERDESC with_bytes{20, DSBCAPS_PRIMARYBUFFER, 4096, 0, nullptr};
  EXPECT_EQ(ds_->CreateSoundBuffer(&with_bytes, &again, nullptr), DSERR_INVALIDPARAM);
  void* p1 = nullptr;
  DWORD n1 = 0;
  // Failure codes are negative as HRESULT, so this accepts whichever error the primary returns for
  // a lock.
  EXPECT_LT(primary_->Lock(0, 16, &p1, &n1, nullptr, nullptr, 0), 0);
}

TEST_F(Objects, ThreeDInterfaceSharesTheBufferCount) {
  IDirectSoundBuffer* b = voice();
  ASSERT_NE(b, nullptr);
  IDirectSound3DBuffer* b3 = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), DS_OK);
  // Creation counts 1, QueryInterface 2 and this AddRef 3. The releases below go through both
  // interfaces and continue the same count.
  EXPECT_EQ(b->AddRef(), 3u);
  EXPECT_EQ(b3->Release(), 2u);
  EXPECT_EQ(b->Release(), 1u);  // the fixture holds the last one
  // Without DSBCAPS_CTRL3D the buffer has no 3D interface, and the refused query must also
  // overwrite the junk pointer with null.
  IDirectSoundBuffer* plain = voice(nullptr, 22050, 16, DSBCAPS_CTRLVOLUME);
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSound3DBuffer, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

// One lock request with the lengths expected back. On success first + second equals bytes: 5000
// bytes at 30000 give 32768 - 30000 = 2768 up to the end and 2232 from the start. A refused lock
// reports zero for both.
struct LockCase {
  DWORD offset, bytes;
  HRESULT expected;
  DWORD first, second;
};

TEST_F(Objects, LockGivesTheTwoRegionsOfTheRing) {
  IDirectSoundBuffer* b = voice();
  ASSERT_NE(b, nullptr);
  const LockCase cases[] = {
      {0, 16384, DS_OK, 16384, 0},          {16384, 16384, DS_OK, 16384, 0},
      {0, 32768, DS_OK, 32768, 0},          {30000, 5000, DS_OK, 2768, 2232},
      {16384, 32768, DS_OK, 16384, 16384},  {32768, 10, DSERR_INVALIDPARAM, 0, 0},
      {0, 0, DSERR_INVALIDPARAM, 0, 0},     {0, 40000, DSERR_INVALIDPARAM, 0, 0},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.bytes);
    void *p1 = nullptr, *p2 = nullptr;
    // Both lengths start at 1 so that the zeros expected from a refused lock must have been
    // written by it.
    DWORD n1 = 1, n2 = 1;
    ASSERT_EQ(b->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, 0), c.expected);
    EXPECT_EQ(n1, c.first);
    EXPECT_EQ(n2, c.second);
    // A refused lock returned no regions, so there is nothing to write or unlock.
    if (c.expected != DS_OK) continue;
    EXPECT_EQ(p2 == nullptr, c.second == 0);
    // Both regions are writable through their whole length.
    std::memset(p1, 0x11, n1);
    if (p2 != nullptr) {
      // The second region begins at byte 0 of the ring, so the distance back from the first one is
      // the lock offset itself.
      EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), int(c.offset));
      std::memset(p2, 0x22, n2);
    }
    // Unlock takes the same pointers and lengths that Lock returned, before the next row locks the
    // ring again.
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }
  // A wrapping region with nowhere to put its second part is refused.
  void* p1 = nullptr;
  DWORD n1 = 0;
  // The request ends at 35000, which is 2232 bytes past the ring, and the caller passed no pointer
  // for that part.
  EXPECT_EQ(b->Lock(30000, 5000, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
  // Pointers that are not the buffer's are refused on unlock.
  int16_t outside[8];
  EXPECT_EQ(b->Unlock(outside, sizeof outside, nullptr, 0), DSERR_INVALIDPARAM);
}

// On stereo and on 5.1, whose voices play on several mixes in step.
TEST_F(Objects, PlayCursorFollowsTheRenderAndStopKeepsIt) {
  for (uint32_t channels : {2u, 6u}) {
    SCOPED_TRACE(channels);
    // Reopening releases the previous round's device and buffers, so the voice has to be created
    // again inside the loop.
    open(kRate, channels);
    IDirectSoundBuffer* b = voice(nullptr, 22050);
    ASSERT_NE(b, nullptr);
    DWORD play = 1, write = 1;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 0u);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(8820);  // 200 ms at 44100: 4410 source frames, 8820 bytes
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_NEAR(double(play), 8820.0, 2.0);
    // Adding the ring size keeps the difference positive once the write cursor has wrapped: write
    // 100 and play 32700 give 168. Zero would mean that the two cursors coincide.
    EXPECT_GT((write + 32768 - play) % 32768, 0u);
    render(44100);  // one second more: 44100 bytes, wrapped once
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    // 8820 + 44100 = 52920, which is 20152 after one wrap. The tolerance is one 2-byte frame.
    EXPECT_NEAR(double(play), double((8820 + 44100) % 32768), 2.0);
    DWORD status = 0;
    b->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);

    ASSERT_EQ(b->Stop(), DS_OK);
    DWORD stopped = 0;
    b->GetCurrentPosition(&stopped, nullptr);
    // A voice still running would advance by 2205 source frames, or 4410 bytes, during this
    // render.
    render(4410);
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, stopped);
    ASSERT_EQ(b->SetCurrentPosition(1001), DS_OK);  // rounded down to the 2-byte frame
    b->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 1000u);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(2000);
    b->GetCurrentPosition(&play, nullptr);
    // 2000 device frames at 44100 take 1000 source frames at 22050, so 2000 bytes are added to the
    // 1000 set while stopped.
    EXPECT_NEAR(double(play), 3000.0, 2.0);
    // Valid offsets end at 32767; the ring size itself is refused, not wrapped to 0.
    EXPECT_EQ(b->SetCurrentPosition(32768), DSERR_INVALIDPARAM);
  }
}

// On a loopback a device pulls, the play cursor is the frame being heard: the device's
// delay taken off the mix, never further back than the buffer has played since it began
// (a cursor behind its start would read as a wrap), and short of half the ring less a
// service period, so that what a client refills behind it is refilled in time. The
// write cursor stays where the mix is. A test runs in microseconds: the delay, which
// runs down with the clock, loses a few frames at most.
struct HeardCase {
  const char* name;
  uint32_t voice_rate;
  size_t mixed;    // device frames rendered since the buffer began to play
  uint32_t delay;  // device frames on their way to the ear
  double lag;      // expected: the play cursor this many of the buffer's frames behind the mix
};

TEST_F(Objects, PlayCursorIsTheFrameHeard) {
  const HeardCase cases[] = {
      {"the whole delay, at half the device's rate", 22050, 8820, 1764, 882},
      {"no more than was played", 22050, 441, 1764, 220.5},
      {"no delay", 22050, 8820, 0, 0},
      {"short of half the ring less a service period", 96000, 44100, 1764, 8192 - 5760},
  };
  for (const HeardCase& c : cases) {
    SCOPED_TRACE(c.name);
    open(kRate, 2);
    dsal::set_heard_delay(ds_, 0);
    IDirectSoundBuffer* b = voice(nullptr, c.voice_rate);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    render(c.mixed);
    dsal::set_heard_delay(ds_, c.delay);
    DWORD play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    // The mix's own place, within the resampler's rounding, and the ear behind it.
    const double mixed = std::fmod(double(c.mixed) * c.voice_rate / kRate * 2, 32768.0);
    const double lead = std::floor(c.voice_rate * 2 * 0.01 / 2) * 2;
    EXPECT_NEAR(double(write), std::fmod(mixed + lead, 32768.0), 12.0);
    EXPECT_NEAR(std::fmod(double(write) - lead - double(play) + 2 * 32768.0, 32768.0), c.lag * 2,
                6.0);
  }
}

TEST_F(Objects, BufferPlayedOnceStopsAtItsEnd) {
  for (uint32_t channels : {2u, 6u}) {
    SCOPED_TRACE(channels);
    open(kRate, channels);
    // At the device's own rate one rendered frame consumes one source frame, so 20000 frames run
    // past the end of the ring.
    IDirectSoundBuffer* b = voice(nullptr, 44100);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    render(20000);  // the ring holds 16384 frames
    // Starts non-zero so that the final zero, neither playing nor looping, must come from
    // GetStatus.
    DWORD status = 1;
    b->GetStatus(&status);
    EXPECT_EQ(status, 0u);
  }
}

// One call on a buffer or on its 3D interface. The lambdas capture nothing, which lets them
// convert to the plain function pointer; each receives both interfaces and uses one.
struct RangeCase {
  const char* name;
  HRESULT (*call)(IDirectSoundBuffer*, IDirectSound3DBuffer*);
  HRESULT expected;
};

TEST_F(Objects, ValuesOutsideDirectSoundsRangesAreRefused) {
  IDirectSound3DBuffer* b3 = nullptr;
  IDirectSoundBuffer* b = voice(&b3);
  ASSERT_NE(b3, nullptr);
  const RangeCase cases[] = {
      {"volume 0", [](auto* v, auto*) { return v->SetVolume(0); }, DS_OK},
      {"volume -10000", [](auto* v, auto*) { return v->SetVolume(-10000); }, DS_OK},
      {"volume -10001", [](auto* v, auto*) { return v->SetVolume(-10001); }, DSERR_INVALIDPARAM},
      {"volume +1", [](auto* v, auto*) { return v->SetVolume(1); }, DSERR_INVALIDPARAM},
      {"frequency original", [](auto* v, auto*) { return v->SetFrequency(0); }, DS_OK},
      {"frequency 99", [](auto* v, auto*) { return v->SetFrequency(99); }, DSERR_INVALIDPARAM},
      {"frequency 200000", [](auto* v, auto*) { return v->SetFrequency(200000); }, DS_OK},
      {"frequency 200001", [](auto* v, auto*) { return v->SetFrequency(200001); },
       DSERR_INVALIDPARAM},
      {"cone 361", [](auto*, auto* t) { return t->SetConeAngles(30, 361, 0); }, DSERR_INVALIDPARAM},
      {"cone inside > outside", [](auto*, auto* t) { return t->SetConeAngles(90, 30, 0); },
       DSERR_INVALIDPARAM},
      {"cone outside volume 1", [](auto*, auto* t) { return t->SetConeOutsideVolume(1, 0); },
       DSERR_INVALIDPARAM},
      {"min distance 0", [](auto*, auto* t) { return t->SetMinDistance(0.0f, 0); },
       DSERR_INVALIDPARAM},
      {"position NaN", [](auto*, auto* t) { return t->SetPosition(NAN, 0, 0, 0); },
       DSERR_INVALIDPARAM},
      {"apply 2", [](auto*, auto* t) { return t->SetPosition(1, 0, 0, 2); }, DSERR_INVALIDPARAM},
  };
  // The rows run in order on one buffer and accepted values stay set, so the frequency is 200000
  // when the loop ends.
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(b, b3), c.expected);
  }
  DWORD f = 0;
  b->SetFrequency(30000);
  b->GetFrequency(&f);
  EXPECT_EQ(f, 30000u);
  // Zero selects the rate given at creation, here voice()'s default of 22050, and GetFrequency
  // reports that rate instead of 0.
  b->SetFrequency(0);
  b->GetFrequency(&f);
  EXPECT_EQ(f, 22050u);
}

TEST_F(Objects, SpeakerConfigIsStoredAndChecked) {
  // Stereo comes first and last, so going back to an earlier setting is covered too.
  for (DWORD c : {DSSPEAKER_STEREO, DSSPEAKER_QUAD, DSSPEAKER_5POINT1, DSSPEAKER_STEREO}) {
    ASSERT_EQ(ds_->SetSpeakerConfig(c), DS_OK);
    // Starts at 0, a value that SetSpeakerConfig refuses below, so a match shows that the getter
    // wrote it.
    DWORD got = 0;
    ds_->GetSpeakerConfig(&got);
    EXPECT_EQ(got, c);
  }
  EXPECT_EQ(ds_->SetSpeakerConfig(0), DSERR_INVALIDPARAM);
  EXPECT_EQ(ds_->SetSpeakerConfig(99), DSERR_INVALIDPARAM);
}

}  // namespace
}  // namespace acoustic
