"""What differs between Linux and Windows: the library's file name and the image events.

The rest of the package asks here and never looks at the system itself.
"""

import sys

if sys.platform == "win32":
    from tz3._platform.windows import LIBRARY_NAME, ImageEvent, library_folders
else:
    from tz3._platform.posix import LIBRARY_NAME, ImageEvent, library_folders

__all__ = ["LIBRARY_NAME", "ImageEvent", "library_folders"]
