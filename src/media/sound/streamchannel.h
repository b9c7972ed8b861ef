// Streamed channels: a sound stream played on one bus of the output in one-second blocks that a
// feeder thread reads one block ahead of the output, with passes (the stream read again from its
// start without a gap), pausing where it was, and the end of the stream ending the channel.
//
// Threads: start and stop run on the main thread; the feeder alone reads the stream while it plays.
#pragma once

#include "media/sound/soundstream.h"

#include <cstdint>

struct channelstreaminfo;

// Starts the stream from its position on bus (the caller claimed it), passes times (0: endlessly),
// at volume 0..64 and panning 0..255. A stream that ends within its first block in the last pass
// plays from that block alone, without a feeder. 0 with *channel, ERR_AUDIOCONVERTER (a layout the
// output does not take), ERR_MEM or ERR_THREAD.
int StartChannelStream(soundstreaminfo *stream, uint32_t bus, uint32_t passes, uint32_t volume,
                       uint32_t panning, channelstreaminfo **channel);
// The same for an audio adapter, which pulls the frames itself through FillFromChannelStream: no
// bus is attached. 0 with *channel, ERR_AUDIOCONVERTER, ERR_MEM or ERR_THREAD.
int StartAdapterChannelStream(soundstreaminfo *stream, uint32_t passes, channelstreaminfo **channel);
// Adapter thread: copies up to frames frames of the stream's layout into destination (as stored)
// and answers how many; fewer than asked: the stream ended. A block the feeder has not finished
// yet plays as silence. Never waits.
uint32_t FillFromChannelStream(channelstreaminfo *channel, uint8_t *destination, uint32_t frames);
// Stops the channel (detaches the bus, an adapter's channel being freed before, ends the feeder, frees the blocks). pause: the stream's
// position becomes the frame the output had reached (else 0), so that a new start goes on there.
// *position (may be NULL): that frame.
// *passesdone (may be NULL): the passes the output finished (a resume plays the ones left).
void StopChannelStream(channelstreaminfo *channel, int pause, uint32_t *position,
                       uint32_t *passesdone = nullptr);
// The frame of the stream that the output has reached (within the stream's length when it has one).
uint32_t GetChannelStreamFrame(channelstreaminfo *channel);
// 1 when the feeder has read ahead as far as it can (both blocks full, or the stream ended); a
// feeder that still has a wake-up pending is woken. For tests that render faster than real time.
int IsChannelStreamFed(channelstreaminfo *channel);
// 1 without a feeder thread (the stream fitted one block).
int IsChannelStreamSingleBlock(const channelstreaminfo *channel);
