#include "patch_codec.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer, the window limits
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace zul {
namespace {

struct CCtxFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The window must span the old file and the new one, as zstd's --patch-from chooses it.
int windowLogFor(uint64_t size) {
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < ZSTD_WINDOWLOG_MAX_64 && (1ull << log) < size) ++log;
    return std::min(log + 1, static_cast<int>(ZSTD_WINDOWLOG_MAX_64));
}

void check(size_t result, const char* what) {
    if (ZSTD_isError(result))
        throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(result));
}

}  // namespace

std::string makePatch(std::string_view older, std::string_view newer, int level) {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> context(ZSTD_createCCtx());
    if (!context) throw std::runtime_error("zstd: no memory");
    ZSTD_CCtx* cctx = context.get();
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level), "zstd level");
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog,
                                 windowLogFor(std::max(older.size(), newer.size()))),
          "zstd window");
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), "zstd long mode");
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1), "zstd size flag");
    check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), "zstd checksum");
    check(ZSTD_CCtx_refPrefix(cctx, older.data(), older.size()), "zstd prefix");
    std::string patch(ZSTD_compressBound(newer.size()), '\0');
    const size_t size =
        ZSTD_compress2(cctx, patch.data(), patch.size(), newer.data(), newer.size());
    check(size, "zstd compress");
    patch.resize(size);
    return patch;
}

std::optional<std::string> applyPatch(std::string_view older, std::string_view patch,
                                      uint64_t expectedSize) {
    // The size the frame declares is checked before anything is allocated for it.
    if (ZSTD_getFrameContentSize(patch.data(), patch.size()) != expectedSize) return std::nullopt;
    std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
    if (!context) return std::nullopt;
    ZSTD_DCtx* dctx = context.get();
    // The whole result is one buffer that zstd uses as its window, so it allocates none of its
    // own however large a window the frame asks for.
    if (ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX_64)) ||
        ZSTD_isError(ZSTD_DCtx_setParameter(dctx, ZSTD_d_stableOutBuffer, 1)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(dctx, older.data(), older.size())))
        return std::nullopt;
    std::string result(static_cast<size_t>(expectedSize), '\0');
    ZSTD_outBuffer out{result.data(), result.size(), 0};
    ZSTD_inBuffer in{patch.data(), patch.size(), 0};
    for (;;) {
        const size_t left = ZSTD_decompressStream(dctx, &out, &in);
        if (ZSTD_isError(left)) return std::nullopt;
        if (left == 0) break;                        // the frame is complete
        if (in.pos == in.size) return std::nullopt;  // the patch ends inside its frame
    }
    if (out.pos != expectedSize || in.pos != in.size) return std::nullopt;
    return result;
}

}  // namespace zul
