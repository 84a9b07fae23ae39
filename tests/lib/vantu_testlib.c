/* A small shared library for the tests of library!, routine!, struct! and callbacks:
   every argument and result kind, structs by pointer, and functions calling back. */
#include <stddef.h>
#include <string.h>
#include <ctype.h>

/* Gives a caller in another language small C functions whose results can be worked out by hand, so
   a value passed or returned wrongly shows up as a wrong number. The first group takes and returns
   scalars, then come text, bytes and structs by pointer, and the call_ functions pass fixed
   arguments to a callback and fold its answer into their own. Nearly all are stateless; the one
   shared object is the static point behind point_static. */
int add_ints(int a, int b) { return (int)((unsigned)a + (unsigned)b); }   /* wraps like the C machine */
int negate_int(int a) { return -a; }
double scale(int a, double b) { return a * b; }
float halve(float x) { return x / 2.0f; }
double float_to_double(float x) { return (double)x; }
short minus_one(void) { return -1; }
int short_arg(short s) { return s; }
char next_char(char c) { return (char)(c + 1); }
long long_twice(long v) { return v * 2; }
/* 2 to the 40th has all its low 32 bits clear, so a result cut to 32 bits reads as 0. */
long long_big(void) { return 1L << 40; }

/* Each argument is weighted by its position, so two unequal arguments swapped change the sum;
   passing 1 to 32 gives 11440. */
int sum32(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10,
          int a11, int a12, int a13, int a14, int a15, int a16, int a17, int a18, int a19, int a20,
          int a21, int a22, int a23, int a24, int a25, int a26, int a27, int a28, int a29, int a30,
          int a31, int a32) {
    return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10 +
           11 * a11 + 12 * a12 + 13 * a13 + 14 * a14 + 15 * a15 + 16 * a16 + 17 * a17 + 18 * a18 +
           19 * a19 + 20 * a20 + 21 * a21 + 22 * a22 + 23 * a23 + 24 * a24 + 25 * a25 + 26 * a26 +
           27 * a27 + 28 * a28 + 29 * a29 + 30 * a30 + 31 * a31 + 32 * a32;
}

double sum16d(double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8,
              double a9, double a10, double a11, double a12, double a13, double a14, double a15, double a16) {
    return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10 +
           11 * a11 + 12 * a12 + 13 * a13 + 14 * a14 + 15 * a15 + 16 * a16;
}

/* Integers, floats and doubles interleaved past the registers of both classes. */
double mixed(int i1, double d1, float f1, int i2, double d2, float f2, int i3, double d3, float f3,
             int i4, double d4, float f4, int i5, double d5, float f5, int i6, double d6, float f6,
             int i7, char c, short s) {
    /* Each integer gets its own decimal digit: 1 to 7 with all else zero gives 7654321. */
    return i1 + i2 * 10 + i3 * 100 + i4 * 1000 + i5 * 10000 + i6 * 100000 + i7 * 1000000 +
           d1 + d2 * 2 + d3 * 3 + d4 * 4 + d5 * 5 + d6 * 6 +
           (f1 + f2 + f3 + f4 + f5 + f6) / 100.0 + c * 0.5 + s * 0.25;
}

const char* greeting(void) { return "hello, world"; }
const char* null_text(void) { return NULL; }
/* -1 marks null, apart from 0 for empty text. */
int text_length(const char* s) { return s ? (int)strlen(s) : -1; }
/* Works in place, so the caller's buffer must be writable and NUL-terminated. */
void upcase(char* s) { for (; *s; s++) *s = (char)toupper((unsigned char)*s); }
int first_byte(const unsigned char* p) { return p ? p[0] : -1; }

struct point { int x; int y; };
/* Mixed field sizes force padding, which a caller's layout must reproduce. */
struct record { char tag; double weight; const char* name; struct point* where; short code; };

int point_sum(const struct point* p) { return p ? p->x + p->y : -1; }
void point_scale(struct point* p, int k) { p->x *= k; p->y *= k; }
/* Static storage keeps the pointer valid between calls, but writes through it persist. */
static struct point origin = {7, 11};
struct point* point_static(void) { return &origin; }
struct point* point_null(void) { return NULL; }

/* Tag 'A', weight 2.5, name "abc", point {1, 2} and code 1 give 65 + 2.5 + 3 + 1200 + 10000 =
   11270.5. */
double record_check(const struct record* r) {
    return r->tag + r->weight + (r->name ? (double)strlen(r->name) : -100.0) +
           (r->where ? r->where->x * 1000.0 + r->where->y * 100.0 : 0.0) + r->code * 10000.0;
}
/* Needs a non-null where, whose y stays untouched; name becomes a literal that must not be freed. */
void record_fill(struct record* r) {
    r->tag = 'Z';
    r->weight = 2.5;
    r->name = "filled";
    r->where->x = 42;
    r->code = -2;
}
size_t record_size(void) { return sizeof(struct record); }
size_t record_name_offset(void) { return offsetof(struct record, name); }

int call_int(int (*f)(int, int), int a) { return f(a, a) + f(1, 2); }
double call_double(double (*f)(double), double x) { return f(x) + f(0.5); }
float call_float(float (*f)(float), float x) { return f(x); }
/* 40000 exceeds a signed 16-bit value, and -2 needs its sign kept. */
int call_short_int(int (*f)(short, int)) { return f(-2, 40000); }
int call_many(int (*f)(int, int, int, int, int, int, int, int)) { return f(1, 2, 3, 4, 5, 6, 7, 8); }
double call_mixed(double (*f)(int, double, float, char, double, double, double, double, double,
                             double, double, double, int, int, int, int, int, int)) {
    return f(1, 2.5, 0.25f, 'A', 1, 2, 3, 4, 5, 6, 7, 8.5, 10, 20, 30, 40, 50, 60);
}
int call_text(int (*f)(const char*), const char* s) { return f(s); }
/* Hands back the callback's own pointer, so that text must outlive the callback. */
const char* call_make_text(const char* (*f)(int)) { return f(3); }
int call_point(int (*f)(struct point*)) {
    /* Lives on this stack frame: the callback must not keep its address. */
    struct point p = {3, 4};
    return f(&p) + p.x;
}
/* Results 3 and 4 give 304. */
int call_nested(int (*outer)(int), int (*inner)(int)) { return outer(1) * 100 + inner(2); }
int call_void(void (*f)(int)) { f(5); return 1; }
