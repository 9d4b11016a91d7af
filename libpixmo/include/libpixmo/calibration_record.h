// The check of a geometric calibration record before it is taken: the record the geometric calibration writes,
// the scanner keeps in its flash and the stream processor builds its warps from. The API runs it where a record
// comes in (an upload, a calibration's result) and before a processed scan is set up with one, so that the words
// of a refusal are the same everywhere. It refuses what the processor cannot build its warps from, nothing more: the
// processor's reader refuses a damaged record of a known kind itself, and takes data of no known kind as no warps.
//
// The three kinds, told apart by their first 8 bytes (little-endian u64): the warp-field blob (channel count, then
// one compressed warp2 field per channel), the mesh-row blob (mesh size, then two byte buffers of rows) and the
// shift record (version, the second and the first shift list, image size, resolution, type, variant word).
#pragma once

#include "libpixmo/pixmo_export.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint64_t calibration_warp_blob_tag = 0x7ED68E3ABC72FE79ull;
constexpr uint64_t calibration_mesh_rows_tag = 0x435A97BB6F3C4B93ull;
constexpr uint64_t calibration_shift_record_tag = 0x7ED7992764916DEAull;

// Why the record of `size` bytes at `data` cannot be used, in words a user can be shown; empty when it can. Its
// tag, its framing (every count and length within the record, nothing after its end), its sizes and its values
// (finite; an image size and a resolution the processor can turn into whole pixels) are checked.
PIXMO_API std::string calibration_record_fault(const void* data, size_t size);
// The same, and for the record a calibration has just made: a shift record must hold four dots or more in each
// colour channel, and one of the blob-grid calibration (variant 1) a grid of dots at the chart's pitch of 7.25 mm
// across, in three rows or more: a calibration run on another chart finds no usable grid.
PIXMO_API std::string calibration_grid_fault(const void* data, size_t size);
