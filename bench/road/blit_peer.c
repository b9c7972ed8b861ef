/* The peer of the drawing-road benchmark: a plain C program over SDL that loads the same PNG into a
 * surface (libpng's simplified reader), blits it with SDL's own blitter (SDL_BlitSurface, blending
 * when the PNG has alpha) onto the surface of a 1920x1080 window at the places the applet draws
 * (x = 37 i mod 1880, y = 53 i mod 1040 for i = 1 .. count), and updates the window at most once
 * every 16 ms, and once at the end.
 *   ks_road_peer BRUSH.png COUNT */
#include <SDL.h>
#include <png.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SDL_Surface *LoadPng(const char *path) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return NULL;
    const int alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    /* B G R A in memory is SDL's ARGB8888 on a little-endian machine. */
    image.format = PNG_FORMAT_BGRA;
    SDL_Surface *s =
        SDL_CreateRGBSurfaceWithFormat(0, (int)image.width, (int)image.height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s || !png_image_finish_read(&image, NULL, s->pixels, s->pitch, NULL)) {
        png_image_free(&image);
        if (s) SDL_FreeSurface(s);
        return NULL;
    }
    SDL_SetSurfaceBlendMode(s, alpha ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    return s;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ks_road_peer BRUSH.png COUNT\n");
        return 2;
    }
    const long count = strtol(argv[2], NULL, 10);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "ks_road_peer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *window =
        SDL_CreateWindow("peer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1920, 1080, 0);
    SDL_Surface *screen = window ? SDL_GetWindowSurface(window) : NULL;
    SDL_Surface *brush = LoadPng(argv[1]);
    if (!screen || !brush) {
        fprintf(stderr, "ks_road_peer: %s\n", brush ? SDL_GetError() : "cannot read the PNG");
        return 1;
    }
    SDL_FillRect(screen, NULL, 0);
    SDL_UpdateWindowSurface(window);
    Uint64 last = SDL_GetTicks64();
    for (long i = 1; i <= count; i++) {
        SDL_Rect at = {(int)(i * 37 % 1880), (int)(i * 53 % 1040), brush->w, brush->h};
        SDL_BlitSurface(brush, NULL, screen, &at);
        const Uint64 now = SDL_GetTicks64();
        if (now - last >= 16) {
            SDL_PumpEvents();
            SDL_UpdateWindowSurface(window);
            last = now;
        }
    }
    SDL_UpdateWindowSurface(window);
    SDL_FreeSurface(brush);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
