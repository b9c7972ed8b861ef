/* The floor of the Flip benchmark: a plain SDL program that draws the same 8x8 rectangles into a
 * 1920x1080 buffer in memory, uploads the whole frame into a streaming texture and presents it, for
 * FRAMES frames.
 *   ks_flip_peer FRAMES RECTS */
#include <SDL.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

enum { kWidth = 1920, kHeight = 1080 };

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ks_flip_peer FRAMES RECTS\n");
        return 2;
    }
    const long frames = strtol(argv[1], NULL, 10), rects = strtol(argv[2], NULL, 10);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "ks_flip_peer: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window *window =
        SDL_CreateWindow("peer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth, kHeight, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, 0) : NULL;
    SDL_Texture *texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
                                    : NULL;
    uint32_t *pixels = calloc((size_t)kWidth * kHeight, sizeof(uint32_t));
    if (!texture || !pixels) {
        fprintf(stderr, "ks_flip_peer: %s\n", SDL_GetError());
        return 1;
    }
    for (long f = 0; f < frames; f++) {
        for (long i = 0; i < rects; i++) {
            const long x0 = (37 * i + 11 * f) % 1900, y0 = (53 * i + 7 * f) % 1060;
            for (long y = y0; y < y0 + 8; y++)
                for (long x = x0; x < x0 + 8; x++) pixels[y * kWidth + x] = 0xFFFFE040u;
        }
        SDL_UpdateTexture(texture, NULL, pixels, kWidth * 4);
        SDL_RenderCopy(renderer, texture, NULL, NULL);
        SDL_RenderPresent(renderer);
        SDL_Event e;
        while (SDL_PollEvent(&e)) {}
    }
    free(pixels);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
