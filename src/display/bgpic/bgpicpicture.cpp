// Pictures for background pictures. The picture loaders of the graphics core are not linked in yet:
// loading answers that the picture could not be loaded, and no BGPic holds a picture.
#include "display/bgpic/bgpicpicture.h"

#include "core/errors/errors.h"
#include "vm/vm_errcodes.h"

int LoadBGPicPicture(vmstateinfo *L, bgpicloadinfo *request) {
    (void)L;
    SetErrorString(request->file);
    return ERR_LOADPICTURE;
}

void ReleaseBGPicPicture(pictureinfo *picture) { (void)picture; }
void RetainBGPicPicture(pictureinfo *picture) { (void)picture; }
const uint32_t *GetBGPicPicturePixels(pictureinfo *picture) {
    (void)picture;
    return nullptr;
}
bool BGPicPictureOwnsPixels(pictureinfo *picture) {
    (void)picture;
    return true;
}
