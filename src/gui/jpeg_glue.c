/* libjpeg glue: a source that reads from memory, an error manager that prints nothing and
   returns to the caller by setjmp/longjmp (only C frames lie between), the scanlines to pixels.
   Relies on libjpeg (version 62) only; the decompressor is destroyed on every way out. */
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <jpeglib.h>
#include <jerror.h>
#include "gui/jpeg_glue.h"

struct GlueError {
    struct jpeg_error_mgr pub;
    jmp_buf exit;
};

struct GlueSource {
    struct jpeg_source_mgr pub;
    const JOCTET* data;
    size_t length;
    boolean start_of_file;
};

static const JOCTET glue_fake_end[2] = {0xFF, JPEG_EOI};

static void glue_error_exit(j_common_ptr cinfo) { longjmp(((struct GlueError*)cinfo->err)->exit, 1); }
static void glue_emit_message(j_common_ptr cinfo, int level) { (void)cinfo; (void)level; }
static void glue_output_message(j_common_ptr cinfo) { (void)cinfo; }
static void glue_format_message(j_common_ptr cinfo, char* buffer) { (void)cinfo; buffer[0] = 0; }
static void glue_reset(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

static void glue_init_source(j_decompress_ptr cinfo) { ((struct GlueSource*)cinfo->src)->start_of_file = TRUE; }

static boolean glue_fill(j_decompress_ptr cinfo) {
    struct GlueSource* s = (struct GlueSource*)cinfo->src;
    if (s->start_of_file && s->length > 0) {
        s->pub.next_input_byte = s->data;
        s->pub.bytes_in_buffer = s->length;
    } else {
        if (s->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        /* Data cut short end at a fake end marker; the library completes the rows. */
        s->pub.next_input_byte = glue_fake_end;
        s->pub.bytes_in_buffer = 2;
    }
    s->start_of_file = FALSE;
    return TRUE;
}

static void glue_skip(j_decompress_ptr cinfo, long count) {
    struct jpeg_source_mgr* s = cinfo->src;
    if (count <= 0) return;
    if ((size_t)count > s->bytes_in_buffer) {
        s->next_input_byte += s->bytes_in_buffer;
        s->bytes_in_buffer = 0;   /* the next read asks fill */
    } else {
        s->next_input_byte += count;
        s->bytes_in_buffer -= (size_t)count;
    }
}

static void glue_term(j_decompress_ptr cinfo) { (void)cinfo; }

static void jpeg_mem_source(j_decompress_ptr cinfo, const uint8_t* data, size_t length) {
    struct GlueSource* s = (struct GlueSource*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                         sizeof(struct GlueSource));
    s->pub.init_source = glue_init_source;
    s->pub.fill_input_buffer = glue_fill;
    s->pub.skip_input_data = glue_skip;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = glue_term;
    s->pub.next_input_byte = NULL;
    s->pub.bytes_in_buffer = 0;
    s->data = data;
    s->length = length;
    s->start_of_file = TRUE;
    cinfo->src = &s->pub;
}

static void glue_errors(struct GlueError* e) {
    jpeg_std_error(&e->pub);
    e->pub.error_exit = glue_error_exit;
    e->pub.emit_message = glue_emit_message;
    e->pub.output_message = glue_output_message;
    e->pub.format_message = glue_format_message;
    e->pub.reset_error_mgr = glue_reset;
    e->pub.trace_level = 0;
}

int jpeg_glue_size(const uint8_t* data, size_t length, uint32_t* width, uint32_t* height) {
    struct jpeg_decompress_struct cinfo;
    struct GlueError e;
    memset(&cinfo, 0, sizeof cinfo);
    glue_errors(&e);
    cinfo.err = &e.pub;
    if (setjmp(e.exit)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    jpeg_mem_source(&cinfo, data, length);
    jpeg_read_header(&cinfo, TRUE);
    *width = cinfo.image_width;
    *height = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

/* Row of width pixels whose start holds the library's samples: spread to 0x00RRGGBB. */
static void glue_expand(uint32_t* row, uint32_t width, J_COLOR_SPACE space) {
    const uint8_t* b = (const uint8_t*)row;
    switch (space) {
    case JCS_GRAYSCALE:
        for (uint32_t i = width; i-- > 0;) row[i] = b[i] * 0x010101u;
        break;
    case JCS_CMYK:
        for (uint32_t i = 0; i < width; i++) {
            const uint8_t* p = b + 4 * i;
            uint32_t c = p[0], m = p[1], y = p[2], k = p[3];   /* stored inverted, as Adobe writes them */
            row[i] = (c * k + 127) / 255 << 16 | (m * k + 127) / 255 << 8 | (y * k + 127) / 255;
        }
        break;
#ifdef JCS_EXTENSIONS
    case JCS_EXT_BGRX:   /* already in place: only T is cleared */
        for (uint32_t i = 0; i < width; i++) row[i] &= 0x00FFFFFFu;
        break;
#endif
    default:
        /* From the end backwards: pixel i's bytes are read before anything reaches them. */
        for (uint32_t i = width; i-- > 0;) row[i] = (uint32_t)b[3 * i] << 16 | b[3 * i + 1] << 8 | b[3 * i + 2];
    }
}

int jpeg_glue_decode(const uint8_t* data, size_t length, uint32_t* pixels, uint32_t width, uint32_t height) {
    struct jpeg_decompress_struct cinfo;
    struct GlueError e;
    memset(&cinfo, 0, sizeof cinfo);
    glue_errors(&e);
    cinfo.err = &e.pub;
    if (setjmp(e.exit)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    jpeg_mem_source(&cinfo, data, length);
    jpeg_read_header(&cinfo, TRUE);
    /* Four-color files come out as CMYK and are turned to RGB here. Color comes straight
       in the pixels' own byte order where the library offers it. */
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) cinfo.out_color_space = JCS_CMYK;
#ifdef JCS_EXTENSIONS
    else if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGRX;
#endif
    jpeg_start_decompress(&cinfo);
    J_COLOR_SPACE space = cinfo.out_color_space;
    int expected = space == JCS_GRAYSCALE ? 1 : space == JCS_RGB ? 3 : 4;
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != expected ||
        (space != JCS_GRAYSCALE && space != JCS_RGB && space != JCS_CMYK
#ifdef JCS_EXTENSIONS
         && space != JCS_EXT_BGRX
#endif
         )) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    while (cinfo.output_scanline < height) {
        JSAMPROW rows[4];
        uint32_t first = cinfo.output_scanline, n = height - first < 4 ? height - first : 4;
        for (uint32_t k = 0; k < n; k++) rows[k] = (JSAMPROW)(pixels + (size_t)(first + k) * width);
        uint32_t got = jpeg_read_scanlines(&cinfo, rows, n);
        for (uint32_t k = 0; k < got; k++) glue_expand(pixels + (size_t)(first + k) * width, width, space);
        if (got == 0) {   /* rows the library gave up on are black */
            memset(pixels + (size_t)first * width, 0, (size_t)(height - first) * width * 4);
            break;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
}
