/* The C side of JPEG decoding: libjpeg with a memory source and a silent error manager whose
   error exit returns here. Relies on libjpeg (IJG interface, version 62) only. */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 and the image's size, or -1 when the library refuses the data. */
int jpeg_glue_size(const uint8_t* data, size_t length, uint32_t* width, uint32_t* height);
/* Decodes into width x height pixels 0x00RRGGBB; 0, or -1 when the library refuses the data. */
int jpeg_glue_decode(const uint8_t* data, size_t length, uint32_t* pixels, uint32_t width, uint32_t height);

#ifdef __cplusplus
}
#endif
