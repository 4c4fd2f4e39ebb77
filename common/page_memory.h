// Big zeroed buffers straight from the kernel, for the decoded bitmaps and the frame
// workers' rows. A frame buffer of several MiB from malloc is touched page by page the
// first time through, a fault per 4 KiB page; these are laid out on 2 MiB boundaries and
// ask for transparent huge pages on the whole huge pages inside, so a 1080p bitmap
// costs a few faults. A buffer written whole takes no more memory than from malloc.
#pragma once

#include <cstddef>

// bytes zeroed bytes, at least 64-byte aligned; null for 0 bytes, absurd sizes (over
// 1 TiB) or when the memory is not there.
void *kv_pagesAlloc(size_t bytes);
// Gives back what kv_pagesAlloc(bytes) returned, with the same bytes. Null is ignored.
void kv_pagesFree(void *p, size_t bytes);
