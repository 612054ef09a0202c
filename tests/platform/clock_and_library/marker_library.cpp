// A library that says which copy it is, to tell where the loader found it.
extern "C" char LoaderMarker() { return LOADER_MARKER; }
