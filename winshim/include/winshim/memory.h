// Global memory blocks of the compatibility layer (GlobalAlloc and its companions).
//
// A fixed block's handle is its address, as on the original platform. A moveable block's handle is a small
// number (below 2^31, never a valid address), so it also survives code that keeps handles in an int. Handles
// are looked up in one table under a lock: an unknown or freed handle gives ERROR_INVALID_HANDLE, never a crash.
// Blocks are always zero-filled.
#pragma once
#include "winshim/types.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_NOCOMPACT 0x0010u
#define GMEM_NODISCARD 0x0020u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_MODIFY 0x0080u
#define GMEM_DISCARDABLE 0x0100u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE GMEM_SHARE
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

// A block of bytes bytes; null (ERROR_NOT_ENOUGH_MEMORY) when it cannot be had. A moveable block of 0 bytes is
// a valid handle without memory: GlobalLock gives null for it and GlobalSize 0.
WINSHIM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// The block's address; a moveable block counts its locks. Null for an unknown handle or an empty block.
WINSHIM_API LPVOID GlobalLock(HGLOBAL mem);
// TRUE while a moveable block is still locked; FALSE when the last lock went (last error NO_ERROR), when it was
// not locked (ERROR_NOT_LOCKED), for a fixed block, or for an unknown handle (ERROR_INVALID_HANDLE).
WINSHIM_API BOOL GlobalUnlock(HGLOBAL mem);
// The size asked for at allocation; 0 (ERROR_INVALID_HANDLE) for an unknown handle.
WINSHIM_API SIZE_T GlobalSize(HGLOBAL mem);
// Releases the block; null on success, the handle itself (ERROR_INVALID_HANDLE) when it is unknown.
WINSHIM_API HGLOBAL GlobalFree(HGLOBAL mem);
// The handle of the block at an address returned by GlobalLock (or of a fixed block); null when unknown.
WINSHIM_API HGLOBAL GlobalHandle(LPCVOID address);
