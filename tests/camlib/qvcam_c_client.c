/* A client of the camera library written in C: loads libqvcamapi.so with
 * dlopen (beside the program first, then by bare name), looks every function
 * up by name, and drives each attached
 * camera: identity, version, one second of streaming into a callback, a
 * high-resolution build with code 1, close. Prints one line per camera and
 * exits with 0 when everything worked.
 *
 * Usage: qvcam_c_client [expected camera count]
 *        qvcam_c_client --exit-streaming   (leaves the first camera streaming
 *                                           and returns from main)
 */
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "camlib/qvcamapi.h"

static int failures = 0;

#define CHECK(cond)                                                              \
  do {                                                                           \
    if (!(cond)) {                                                               \
      fprintf(stderr, "qvcam_c_client: %s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                                \
    }                                                                            \
  } while (0)

static void* lookup(void* lib, const char* name) {
  void* f = dlsym(lib, name);
  if (!f) {
    fprintf(stderr, "qvcam_c_client: '%s' not found!\n", name);
    exit(2);
  }
  return f;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void sleepSeconds(double s) {
  struct timespec t;
  t.tv_sec = (time_t)s;
  t.tv_nsec = (long)((s - (double)t.tv_sec) * 1e9);
  nanosleep(&t, NULL);
}

/* Written by the library's streaming thread, read by the main thread. */
struct Frames {
  atomic_int count;
  atomic_uint_least32_t length;
};

static void onFrame(void* context, uint8_t* data, uint32_t length) {
  struct Frames* f = (struct Frames*)context;
  (void)data;
  atomic_store(&f->length, length);
  atomic_fetch_add(&f->count, 1);
}

static int32_t onProgress(void* context, int32_t stage, int32_t percent) {
  int* last = (int*)context;
  *last = stage * 1000 + percent;
  return 1;
}

/* The library beside the program, else wherever the loader finds it. */
static void* loadLibrary(void) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 32);
  if (n > 0) {
    path[n] = 0;
    char* slash = strrchr(path, '/');
    if (slash) {
      strcpy(slash + 1, "libqvcamapi.so");
      void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      if (lib) return lib;
    }
  }
  return dlopen("libqvcamapi.so", RTLD_NOW | RTLD_LOCAL);
}

int main(int argc, char** argv) {
  const int exitStreaming = argc > 1 && strcmp(argv[1], "--exit-streaming") == 0;
  const int expected = argc > 1 && !exitStreaming ? atoi(argv[1]) : 1;
  void* lib = loadLibrary();
  if (!lib) {
    fprintf(stderr, "qvcam_c_client: DLL not loaded... (%s)\n", dlerror());
    return 2;
  }
  PFN_QvcamVersionAPI versionApi = (PFN_QvcamVersionAPI)lookup(lib, "QvcamVersionAPI");
  PFN_QvcamAskModeExt askModeExt = (PFN_QvcamAskModeExt)lookup(lib, "QvcamAskModeExt");
  PFN_QvcamNumCameras numCameras = (PFN_QvcamNumCameras)lookup(lib, "QvcamNumCameras");
  PFN_QvcamCameraOpen cameraOpen = (PFN_QvcamCameraOpen)lookup(lib, "QvcamCameraOpen");
  PFN_QvcamCameraClose cameraClose = (PFN_QvcamCameraClose)lookup(lib, "QvcamCameraClose");
  PFN_QvcamGetCameraId getCameraId = (PFN_QvcamGetCameraId)lookup(lib, "QvcamGetCameraId");
  PFN_QvcamQueryVersion queryVersion = (PFN_QvcamQueryVersion)lookup(lib, "QvcamQueryVersion");
  PFN_QvcamSetFormat setFormat = (PFN_QvcamSetFormat)lookup(lib, "QvcamSetFormat");
  PFN_QvcamAddStreamingCallback addCallback =
      (PFN_QvcamAddStreamingCallback)lookup(lib, "QvcamAddStreamingCallback");
  PFN_QvcamRemoveStreamingCallback removeCallback =
      (PFN_QvcamRemoveStreamingCallback)lookup(lib, "QvcamRemoveStreamingCallback");
  PFN_QvcamStreamVideoControl streamControl =
      (PFN_QvcamStreamVideoControl)lookup(lib, "QvcamStreamVideoControl");
  PFN_QvcamBuildHighResImageEx build =
      (PFN_QvcamBuildHighResImageEx)lookup(lib, "QvcamBuildHighResImageEx");
  PFN_QvcamGetLastError getLastError = (PFN_QvcamGetLastError)lookup(lib, "QvcamGetLastError");

  CHECK(versionApi() == 0x1063);
  CHECK(askModeExt() == 0); /* no sensor-shift camera opened yet */
  const int32_t cameras = numCameras();
  CHECK(cameras == expected);

  for (uint32_t n = 1; n <= (uint32_t)cameras; ++n) {
    const QvcamHandle h = cameraOpen(n);
    CHECK(h != 0);
    if (!h) continue;
    uint32_t id = 0;
    QvcamVersionInfo version;
    memset(&version, 0, sizeof version);
    CHECK(getCameraId(h, &id));
    CHECK(queryVersion(h, &version));

    /* A 640 x 480 window in the middle of the 1280 x 1024 sensor. */
    QvcamFrameFormat window;
    memset(&window, 0, sizeof window);
    window.xOffset = (1280 - 640) / 2;
    window.yOffset = (1024 - 480) / 2;
    window.width = 640;
    window.height = 480;
    window.subSampleX = window.subSampleY = 1;
    CHECK(setFormat(h, &window, 15.0f));

    /* Static: with --exit-streaming, frames keep coming until the library
     * stops its thread at exit. */
    static struct Frames frames;
    atomic_store(&frames.count, 0);
    atomic_store(&frames.length, 0);
    const int32_t cb = addCallback(h, onFrame, &frames);
    CHECK(cb != -1);
    CHECK(streamControl(h, 1, NULL));
    /* The first frame may take a moment; then three more, however slow the host. */
    double start = now();
    while (atomic_load(&frames.count) == 0 && now() - start < 60.0) sleepSeconds(0.01);
    if (exitStreaming) {
      printf("leaving camera %u streaming\n", n);
      return failures == 0 ? 0 : 1;
    }
    const int first = atomic_load(&frames.count);
    start = now();
    while (atomic_load(&frames.count) - first < 3 && now() - start < 60.0) sleepSeconds(0.01);
    const int streamed = atomic_load(&frames.count) - first;
    CHECK(streamed >= 3);
    CHECK(atomic_load(&frames.length) == 640u * 480u);
    CHECK(removeCallback(h, cb));
    CHECK(streamControl(h, 0, NULL));

    int built = 0;
    if (id == 160) {
      uint8_t* image = (uint8_t*)malloc(640 * 480 * 3);
      int progress = -1;
      CHECK(image != NULL);
      memset(image, 0, 640 * 480 * 3);
      built = build(h, &window, image, 1, onProgress, &progress) != 0;
      if (!built) fprintf(stderr, "qvcam_c_client: build failed, error %u\n", getLastError());
      CHECK(built);
      CHECK(progress == 1100); /* ended in stage 1 at 100 percent */
      unsigned long sum = 0;
      for (int i = 0; i < 640 * 480 * 3; ++i) sum += image[i];
      CHECK(sum > 640ul * 480ul * 3ul * 10ul); /* a real image */
      free(image);
    }
    printf("camera %u: id %u serial %u frames %d build %s mode mask 0x%X\n", n, id,
           version.serialNumber, streamed, id == 160 ? (built ? "ok" : "failed") : "none",
           askModeExt());
    CHECK(cameraClose(h));
  }
  dlclose(lib);
  return failures == 0 ? 0 : 1;
}
