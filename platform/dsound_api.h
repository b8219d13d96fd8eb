// DirectSound as the provider sees it. On Windows these are the toolchain's own
// declarations; elsewhere the types, constants, interface IDs and the methods the
// provider and host use are declared here as abstract classes, with the same names
// and argument order, for the stand-ins in dsound/ to implement.
#pragma once

#if defined(_WIN32)

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#else

#include <cstdint>

using HRESULT = int32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using WORD = uint16_t;
using BOOL = int32_t;
using D3DVALUE = float;
using LPVOID = void*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using HINSTANCE = void*;
using HWND = void*;

// The fields add up to 16 bytes (4 + 2 + 2 + 8) with no padding between them.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
// Compares field by field, the cheap integers first, so two IDs match only when all 16 bytes
// agree. Inline, because many source files may include this header.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// For PCM, nBlockAlign is nChannels * wBitsPerSample / 8 and nAvgBytesPerSec is nSamplesPerSec *
// nBlockAlign: 16-bit stereo at 22050 Hz gives 4 and 88200. The fields take 18 bytes, but DWORD
// alignment pads this struct to 20.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
using LPWAVEFORMATEX = WAVEFORMATEX*;

// The first five fields only: the form without a 3D algorithm.
struct DSBUFFERDESC {
  // kBufferDescSize, 20, is four DWORDs plus a 4-byte pointer. With 8-byte pointers sizeof gives
  // 24, so the two are not interchangeable.
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwBufferBytes;
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;
};
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT DS_OK = 0;
// Failure codes have the top bit set, so the cast makes them negative and a test such as hr < 0
// catches them: 0x80004002 becomes -2147467262.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// The same value as E_FAIL, so one switch cannot have a case for both.
inline constexpr HRESULT DSERR_GENERIC = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT DSERR_INVALIDPARAM = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DSERR_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
inline constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
// The one result for which ds_call_with_retry restores the buffer and calls again; it returns
// every other result at once.
inline constexpr HRESULT DSERR_BUFFERLOST = static_cast<HRESULT>(0x88780096u);
inline constexpr HRESULT DSERR_UNSUPPORTED = static_cast<HRESULT>(0x80004001u);

inline constexpr WORD WAVE_FORMAT_PCM = 1;

// The DSBCAPS values are single bits, combined with | in dwFlags. A buffer cannot ask for both
// hardware and software placement, nor for both 3D and pan control.
inline constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
inline constexpr DWORD DSBCAPS_STATIC = 0x00000002;
inline constexpr DWORD DSBCAPS_LOCHARDWARE = 0x00000004;
inline constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x00000008;
inline constexpr DWORD DSBCAPS_CTRL3D = 0x00000010;
inline constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x00000020;
inline constexpr DWORD DSBCAPS_CTRLPAN = 0x00000040;
inline constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;
inline constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
inline constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;
inline constexpr DWORD DSBCAPS_MUTE3DATMAXDISTANCE = 0x00020000;

inline constexpr DWORD DSBPLAY_LOOPING = 0x00000001;
inline constexpr DWORD DS3D_IMMEDIATE = 0;
// A deferred 3D setting is held back until the listener's CommitDeferredSettings, so several
// changes can take effect together.
inline constexpr DWORD DS3D_DEFERRED = 1;

// These are consecutive numbers, not bits, so they must be compared whole. map_speaker_type yields
// headphone, surround, quad or stereo from this set.
inline constexpr DWORD DSSPEAKER_HEADPHONE = 1;
inline constexpr DWORD DSSPEAKER_MONO = 2;
inline constexpr DWORD DSSPEAKER_QUAD = 3;
inline constexpr DWORD DSSPEAKER_STEREO = 4;
inline constexpr DWORD DSSPEAKER_SURROUND = 5;
inline constexpr DWORD DSSPEAKER_5POINT1 = 6;

inline constexpr DWORD DSSCL_NORMAL = 1;
inline constexpr DWORD DSSCL_PRIORITY = 2;

// Volumes are in hundredths of a decibel: -10000 is 100 dB of attenuation and 0 is the unchanged
// sample. There is no amplification above 0.
inline constexpr LONG DSBVOLUME_MIN = -10000;
inline constexpr LONG DSBVOLUME_MAX = 0;

// Only declared here; a program that uses these IDs must define each exactly once.
extern const IID IID_IDirectSound3DBuffer;
extern const IID IID_IDirectSound3DListener;

// A successful QueryInterface hands the caller a reference of its own. Activation keeps the
// listener obtained that way, and deactivation must Release it.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Protected and not virtual, so deleting through an interface pointer does not compile; an
  // object's lifetime is governed by Release.
  ~IUnknown() = default;
};

struct IDirectSoundBuffer;

struct IDirectSound : IUnknown {
  virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, IDirectSoundBuffer** buffer,
                                    IUnknown* outer) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  virtual HRESULT GetSpeakerConfig(LPDWORD config) = 0;
  virtual HRESULT SetSpeakerConfig(DWORD config) = 0;

 protected:
  ~IDirectSound() = default;
};

// Only part of the real interface is declared, so the virtual table differs from COM's. Callers
// and implementers must be built from the same declarations, in the same order.
struct IDirectSoundBuffer : IUnknown {
  virtual HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) = 0;
  virtual HRESULT GetVolume(LPLONG volume) = 0;
  virtual HRESULT GetFrequency(LPDWORD frequency) = 0;
  virtual HRESULT GetStatus(LPDWORD status) = 0;
  // The buffer is circular, so a range past its end comes back in two pieces: locking 200 bytes at
  // offset 900 of a 1000-byte buffer gives 100 bytes at ptr1 and 100 at ptr2, the buffer's start.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2,
                       LPDWORD bytes2, DWORD flags) = 0;
  virtual HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT SetFrequency(DWORD frequency) = 0;
  virtual HRESULT Stop() = 0;
  // Takes the pointers Lock returned, with the number of bytes actually written to each piece.
  virtual HRESULT Unlock(LPVOID ptr1, DWORD bytes1, LPVOID ptr2, DWORD bytes2) = 0;
  // Brings back the buffer's memory but not its samples, which have to be written again.
  virtual HRESULT Restore() = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};

// Status values are bits to be tested with &: a looping buffer that plays reports 5, which is not
// equal to DSBSTATUS_PLAYING.
inline constexpr DWORD DSBSTATUS_PLAYING = 0x00000001;
inline constexpr DWORD DSBSTATUS_BUFFERLOST = 0x00000002;
inline constexpr DWORD DSBSTATUS_LOOPING = 0x00000004;

struct IDirectSound3DBuffer : IUnknown {
  virtual HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) = 0;
  virtual HRESULT SetConeOrientation(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
  virtual HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) = 0;
  virtual HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) = 0;
  virtual HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) = 0;
  virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
  // Velocity only feeds the Doppler effect; it does not move the source, so the position has to be
  // set separately.
  virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;

 protected:
  ~IDirectSound3DBuffer() = default;
};

struct IDirectSound3DListener : IUnknown {
  virtual HRESULT CommitDeferredSettings() = 0;
  virtual HRESULT SetOrientation(D3DVALUE front_x, D3DVALUE front_y, D3DVALUE front_z,
                                 D3DVALUE top_x, D3DVALUE top_y, D3DVALUE top_z,
                                 DWORD apply) = 0;
  virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
  virtual HRESULT SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;

 protected:
  ~IDirectSound3DListener() = default;
};

#endif

// The buffer description's size without the 3D algorithm field, on every platform.
inline constexpr DWORD kBufferDescSize = 20;
