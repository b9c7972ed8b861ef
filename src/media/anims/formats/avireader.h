// The AVI reader behind anim streams: the video stream of RIFF "AVI " files (OpenDML continuations
// included) whose frames are 24-bit DIBs or Motion JPEG, handed out as 0x00RRGGBB words.
#pragma once

#include "core/files/filestream.h"

#include <cstdint>

struct avireaderinfo;

// Takes over the open file. NULL after closing it when the file is no AVI this reader plays.
avireaderinfo *OpenAviReader(filestreaminfo *file, uint32_t *width, uint32_t *height, uint32_t *framecount);
// Frame n (from 0) as width x height words (ksos_AllocMem, the caller's), or NULL.
uint32_t *ReadAviFrame(avireaderinfo *reader, uint32_t n);
// How many times a frame was found by a forward scan from the first frame instead of the index.
uint32_t GetAviReaderRescans(const avireaderinfo *reader);
void CloseAviReader(avireaderinfo *reader);
