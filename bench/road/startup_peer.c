/* The start-up peer of the drawing-road benchmark: a plain C program linked with SDL that does what
 * the empty applet's start-up display needs of the window system and nothing else: it opens a
 * 640x480 window with SDL's software renderer, shows it cleared once, and ends. Its time and page
 * faults are the floor that loading SDL (and the libraries it is linked with) and opening a window
 * put under any player start that shows a window.
 *   ks_startup_peer */
#include <SDL.h>

int main(void) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return 1;
    SDL_Window *window =
        SDL_CreateWindow("Kestrelle", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480, 0);
    SDL_Renderer *renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : NULL;
    if (!renderer) return 1;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
