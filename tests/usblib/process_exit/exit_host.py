# A Python host that opens two cameras through ctypes and ends without Close_Cam.
import ctypes
import sys

library = ctypes.CDLL(sys.argv[1])
library.Open_Cam.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_void_p)]
library.Open_Cam.restype = ctypes.c_uint32
handles = [ctypes.c_void_p(), ctypes.c_void_p()]
for number, handle in enumerate(handles):
    if library.Open_Cam(number, ctypes.byref(handle)) != 0:
        sys.exit(4)
