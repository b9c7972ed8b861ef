// Game devices over SDL's joystick and game-controller interfaces: the device list follows what SDL
// has attached (its device events keep that up to date), and the script's commands poll the state
// of the main axes and of the first 32 buttons. Main thread only.
#include <cstdint>
#include <vector>

#include "platform/linux/ksos_sdl.h"
#include "platform/os/ksos.h"
#include "vm/vm_errcodes.h"

namespace {

// One opened device. A game controller is read through its standard mapping (left stick, buttons
// in the controller's order); any other device through its first two axes and its raw buttons.
struct joystickinfo {
    SDL_Joystick *joystick = nullptr;
    SDL_GameController *controller = nullptr;
    SDL_JoystickID instance = -1;
    int32_t xmin = SDL_JOYSTICK_AXIS_MIN, xmax = SDL_JOYSTICK_AXIS_MAX;
    int32_t ymin = SDL_JOYSTICK_AXIS_MIN, ymax = SDL_JOYSTICK_AXIS_MAX;
};

std::vector<joystickinfo> g_devices;
bool g_subsystemUp = false;

void Close(joystickinfo &device) {
    if (device.controller)
        SDL_GameControllerClose(device.controller);
    else if (device.joystick)
        SDL_JoystickClose(device.joystick);
    device = joystickinfo{};
}

bool Known(SDL_JoystickID instance) {
    for (const joystickinfo &device : g_devices)
        if (device.instance == instance) return true;
    return false;
}

// Opens the device at SDL's index; false when it cannot be opened (it is skipped).
bool Open(int index, joystickinfo *out) {
    joystickinfo device;
    if (SDL_IsGameController(index)) {
        device.controller = SDL_GameControllerOpen(index);
        if (device.controller) device.joystick = SDL_GameControllerGetJoystick(device.controller);
    } else {
        device.joystick = SDL_JoystickOpen(index);
    }
    if (!device.joystick) {
        Close(device);
        return false;
    }
    device.instance = SDL_JoystickInstanceID(device.joystick);
    *out = device;
    return true;
}

int Sync() {
    if (!g_subsystemUp) {
        if (!kslinux::OpenSdl()) return ERR_JOYSTICK;
        // Scripts poll their devices whether or not one of their windows has the focus.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return ERR_JOYSTICK;
        g_subsystemUp = true;
    }
    SDL_JoystickUpdate();
    for (auto it = g_devices.begin(); it != g_devices.end();) {
        if (SDL_JoystickGetAttached(it->joystick)) {
            ++it;
            continue;
        }
        Close(*it);
        it = g_devices.erase(it);
    }
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) {
        if (Known(SDL_JoystickGetDeviceInstanceID(i))) continue;
        joystickinfo device;
        if (Open(i, &device)) g_devices.push_back(device);
    }
    return 0;
}

uint32_t ReadButtons(const joystickinfo &device) {
    uint32_t buttons = 0;
    if (device.controller) {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 32; b++)
            if (SDL_GameControllerGetButton(device.controller, static_cast<SDL_GameControllerButton>(b)))
                buttons |= 1u << b;
        return buttons;
    }
    const int count = SDL_JoystickNumButtons(device.joystick);
    for (int b = 0; b < count && b < 32; b++)
        if (SDL_JoystickGetButton(device.joystick, b)) buttons |= 1u << b;
    return buttons;
}

int32_t ReadAxis(const joystickinfo &device, int axis) {
    if (device.controller)
        return SDL_GameControllerGetAxis(device.controller,
                                         axis == 0 ? SDL_CONTROLLER_AXIS_LEFTX : SDL_CONTROLLER_AXIS_LEFTY);
    return SDL_JoystickGetAxis(device.joystick, axis);
}

bool HasAxis(const joystickinfo &device, int axis) {
    return device.controller || SDL_JoystickNumAxes(device.joystick) > axis;
}

} // namespace

int32_t ksos_JoystickAxis(int32_t value, int32_t *minimum, int32_t *maximum) {
    if (value < *minimum) *minimum = value;
    if (value > *maximum) *maximum = value;
    if (*maximum == *minimum) return 0;
    // In 64 bits: the product of a 32-bit span and 2000 does not fit 32 bits.
    const int64_t span = int64_t(*maximum) - *minimum;
    return static_cast<int32_t>((int64_t(value) - *minimum) * 2000 / span - 1000);
}

int32_t ksos_JoystickDirection(int32_t x, int32_t y) {
    if (x > 500) return y < -500 ? KSOS_JOY_UPRIGHT : y > 500 ? KSOS_JOY_DOWNRIGHT : KSOS_JOY_RIGHT;
    if (x < -500) return y < -500 ? KSOS_JOY_UPLEFT : y > 500 ? KSOS_JOY_DOWNLEFT : KSOS_JOY_LEFT;
    return y < -500 ? KSOS_JOY_UP : y > 500 ? KSOS_JOY_DOWN : KSOS_JOY_NODIR;
}

int ksos_ScanJoysticks(int32_t *count) {
    if (int result = Sync()) return result;
    if (count) *count = static_cast<int32_t>(g_devices.size());
    return 0;
}

int ksos_ReadJoystick(int32_t port, int32_t *direction, uint32_t *buttons) {
    if (int result = Sync()) return result;
    if (port < 0 || static_cast<size_t>(port) >= g_devices.size()) return ERR_NOJOYATPORT;
    joystickinfo &device = g_devices[static_cast<size_t>(port)];
    if (buttons) *buttons = ReadButtons(device);
    int32_t x = HasAxis(device, 0) ? ksos_JoystickAxis(ReadAxis(device, 0), &device.xmin, &device.xmax) : 0;
    int32_t y = HasAxis(device, 1) ? ksos_JoystickAxis(ReadAxis(device, 1), &device.ymin, &device.ymax) : 0;
    if (direction) *direction = ksos_JoystickDirection(x, y);
    return 0;
}

void ksos_FreeJoysticks(void) {
    for (joystickinfo &device : g_devices) Close(device);
    g_devices.clear();
    if (g_subsystemUp) SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    g_subsystemUp = false;
}
