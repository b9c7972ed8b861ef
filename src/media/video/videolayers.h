// Videos shown as layers: a layer of type VIDEO on the display's BGPic shows either the frames of a
// playing video (PlayVideo with "uselayer", or the layers library's PlayLayer) or one still frame
// (DisplayVideoFrame). The layer shows the picture at the video's natural size; its transform and
// effects are the layer engine's. A playing video's frames travel through the display's frame queue
// and become the layer's image on the main thread. At most one layer plays a video.
//
// Threads: main thread only.
#pragma once

#include "display/layers/layer.h"
#include "display/videoframes.h"
#include "media/video/videos.h"
#include "vm/vm.h"

// The layer that shows the video, or NULL.
ksLayer *FindVideoLayer(videoarrayinfo *video);
// A new layer on top of the current drawing target at x, y (position constants allowed) shows the
// video, which then plays into it. optionsindex: the argument with the draw options table, 0 none.
// 0, ERR_DBVIDEOLAYER (a layer shows the video already), the layer's or the start's error.
int PlayVideoAsLayer(vmstateinfo *L, videoarrayinfo *video, displayarrayinfo *display, int32_t x, int32_t y,
                     int optionsindex, int32_t channel);
// A new layer shows the video's picture at time ms (the video is stopped). 0 or an error code.
int ShowVideoFrameAsLayer(vmstateinfo *L, videoarrayinfo *video, int32_t x, int32_t y, uint32_t time,
                          int optionsindex);
// The display's frame queue hands over a frame of a video that plays as a layer: it becomes the
// layer's image (the frame's bitmap is taken).
void ShowVideoLayerFrame(vmstateinfo *L, displayarrayinfo *display, videoframeinfo *frame);
// What the layers library's commands on a video layer do with the layer's video: the script's rules
// of PlayVideo (into this layer), StopVideo, PauseVideo, ResumeVideo, SeekVideo and SetVideoVolume.
int PlayLayerVideo(vmstateinfo *L, ksLayer *layer);
int StopLayerVideoObject(vmstateinfo *L, ksLayer *layer);
int PauseLayerVideo(vmstateinfo *L, ksLayer *layer);
int ResumeLayerVideo(vmstateinfo *L, ksLayer *layer);
int SeekLayerVideo(vmstateinfo *L, ksLayer *layer, int32_t position);
int SetLayerVideoVolume(vmstateinfo *L, ksLayer *layer, int32_t volume);
