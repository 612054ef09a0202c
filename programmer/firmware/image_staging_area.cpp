#include "programmer/firmware/image_staging_area.h"

namespace vrdmon {

ImageStagingArea& TheImageStagingArea() {
    static ImageStagingArea area;
    return area;
}

}  // namespace vrdmon
