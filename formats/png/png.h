/* SPDX-License-Identifier: MIT */
/* The part of libpng's simplified interface that the quvira command uses, on zlib, for the
 * Windows build, where the cross toolchain has no libpng: 8-bit BGR pictures written as RGB PNG
 * files, and non-interlaced PNG files of every colour type (bit depths 1 to 16) read as BGR, any
 * alpha laid over the given background. */
#ifndef QUVIRA_PNG_H
#define QUVIRA_PNG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t png_int_32;
typedef uint32_t png_uint_32;
typedef size_t png_alloc_size_t;
typedef struct png_color_struct {
    unsigned char red, green, blue;
} png_color;
typedef struct png_control *png_controlp;

#define PNG_IMAGE_VERSION 1
#define PNG_FORMAT_FLAG_ALPHA 0x01U
#define PNG_FORMAT_FLAG_COLOR 0x02U
#define PNG_FORMAT_FLAG_BGR 0x10U
#define PNG_FORMAT_BGR (PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_BGR)
#define PNG_IMAGE_PIXEL_CHANNELS(fmt)                                                              \
    ((((fmt)&PNG_FORMAT_FLAG_COLOR) ? 3U : 1U) + (((fmt)&PNG_FORMAT_FLAG_ALPHA) ? 1U : 0U))
#define PNG_IMAGE_SIZE(image)                                                                      \
    ((size_t)PNG_IMAGE_PIXEL_CHANNELS((image).format) * (image).width * (image).height)

typedef struct {
    png_controlp opaque;
    png_uint_32 version;
    png_uint_32 width;
    png_uint_32 height;
    png_uint_32 format; /* only PNG_FORMAT_BGR */
    png_uint_32 flags;
    png_uint_32 colormap_entries;
    png_uint_32 warning_or_error;
    char message[64];
} png_image, *png_imagep;

int png_image_write_to_file(png_imagep image, const char *file, int convert_to_8bit,
                            const void *buffer, png_int_32 row_stride, const void *colormap);
int png_image_write_to_stdio(png_imagep image, FILE *file, int convert_to_8bit, const void *buffer,
                             png_int_32 row_stride, const void *colormap);
/* Writes the PNG file into `memory` when its `*memory_bytes` hold it, and sets `*memory_bytes`
 * to the file's size either way (with `memory` NULL only the size is found). */
int png_image_write_to_memory(png_imagep image, void *memory, png_alloc_size_t *memory_bytes,
                              int convert_to_8bit, const void *buffer, png_int_32 row_stride,
                              const void *colormap);
int png_image_begin_read_from_file(png_imagep image, const char *file_name);
int png_image_begin_read_from_stdio(png_imagep image, FILE *file);
int png_image_finish_read(png_imagep image, const png_color *background, void *buffer,
                          png_int_32 row_stride, void *colormap);
void png_image_free(png_imagep image);

#ifdef __cplusplus
}
#endif

#endif /* QUVIRA_PNG_H */
