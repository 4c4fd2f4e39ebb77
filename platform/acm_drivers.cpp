// Driver registry of the audio codec manager: which WAVE format tags have a decoder in
// libavcodec, their enumeration and details, enabling and opening them.
#include "platform/acm_drivers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Reported as fccType in every driver details record.
const FOURCC FCC_AUDC = KV_FOURCC('a', 'u', 'd', 'c');
// Size reported for a plain PCM format block (tag 1), which is two bytes short of
// FORMAT_BLOCK_SIZE; every other tag reports FORMAT_BLOCK_SIZE.
enum { PCM_FORMAT_SIZE = 16 };
// The extensible tag names its real format only in the block's sub-format, so no
// decoder can take it from the tag alone.
constexpr unsigned kExtensibleTag = 0xFFFE;

// A decoder that can stand as a driver.
bool isDriver(const AVCodec *c)
{
    // Both anyDriver and the table use this test, so the probe and the table agree on which
    // decoders count.
    return av_codec_is_decoder(c) && c->type == AVMEDIA_TYPE_AUDIO && !(c->capabilities & AV_CODEC_CAP_EXPERIMENTAL);
}

// Whether some RIFF tag has a driver, without building the table: it stops at the
// first (PCM), where the table walks every tag (tens of milliseconds at each start).
bool anyDriver()
{
    // av_codec_get_id takes a null-terminated list of tag tables.
    const AVCodecTag *tags[] = {avformat_get_riff_audio_tags(), nullptr};
    // Tags are tried in ascending order, and the search returns at the first tag whose codec id
    // has a qualifying decoder.
    for (unsigned tag = 0; tag <= 0xFFFF; ++tag) {
        if (tag == kExtensibleTag)
            continue;
        const AVCodecID id = av_codec_get_id(tags, tag);
        if (id == AV_CODEC_ID_NONE)
            continue;
        void *iter = nullptr;
        // Several decoders may share one codec id, so every decoder is checked until one
        // qualifies.
        while (const AVCodec *c = av_codec_iterate(&iter))
            if (c->id == id && isDriver(c))
                return true;
    }
    return false;
}

// Driver handles from acmDriverOpen that acmDriverClose has not yet taken.
kv_acm::LiveSet<kv_acm_driver> g_drivers;

} // namespace

namespace kv_acm {

const std::vector<std::unique_ptr<kv_acm_driver_id>> &drivers()
{
    // The table is built on the first call and never changed afterwards, so the addresses handed
    // out as HACMDRIVERID stay valid for the whole program.
    static const std::vector<std::unique_ptr<kv_acm_driver_id>> table = [] {
        const AVCodecTag *tags[] = {avformat_get_riff_audio_tags(), nullptr};
        // byId[i] lists, in ascending order, the tags that map to ids[i]. Two tags with the same
        // codec id both go into one list.
        std::vector<std::vector<WORD>> byId;
        std::vector<AVCodecID> ids;
        for (unsigned tag = 0; tag <= 0xFFFF; ++tag) {
            if (tag == kExtensibleTag)
                continue;
            AVCodecID id = av_codec_get_id(tags, tag);
            if (id == AV_CODEC_ID_NONE)
                continue;
            auto it = std::find(ids.begin(), ids.end(), id);
            if (it == ids.end()) {
                ids.push_back(id);
                byId.emplace_back();
                it = ids.end() - 1;
            }
            byId[it - ids.begin()].push_back(static_cast<WORD>(tag));
        }
        std::vector<std::unique_ptr<kv_acm_driver_id>> out;
        void *iter = nullptr;
        // Each qualifying decoder becomes one driver, in libavcodec's iteration order. Two
        // decoders with the same id get the same tag list, and firstEnabledFor picks the earlier
        // one.
        while (const AVCodec *c = av_codec_iterate(&iter)) {
            if (!isDriver(c))
                continue;
            auto it = std::find(ids.begin(), ids.end(), c->id);
            if (it == ids.end())
                continue;
            auto d = std::make_unique<kv_acm_driver_id>();
            d->codec = c;
            d->tags = byId[it - ids.begin()];
            // A driver whose list contains tag 1 is marked as a converter; every other driver is
            // marked as a codec.
            bool pcm = std::find(d->tags.begin(), d->tags.end(), WORD(WAVE_FORMAT_PCM)) != d->tags.end();
            d->support = pcm ? ACMDRIVERDETAILS_SUPPORTF_CONVERTER : ACMDRIVERDETAILS_SUPPORTF_CODEC;
            out.push_back(std::move(d));
        }
        return out;
    }();
    return table;
}

bool listsTag(const kv_acm_driver_id *d, DWORD tag)
{
    return std::find(d->tags.begin(), d->tags.end(), tag) != d->tags.end();
}

// Disabled drivers are skipped, so disabling one lets a later driver that lists the same tag serve
// it.
kv_acm_driver_id *firstEnabledFor(DWORD tag)
{
    for (const auto &c : drivers())
        if (!c->disabled && listsTag(c.get(), tag))
            return c.get();
    return nullptr;
}

bool liveDriver(HACMDRIVER had) { return isLive(g_drivers, had); }

bool libraryUsable()
{
    // The major version is compared first so that anyDriver is only run against the library the
    // program was built for.
    return AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR && anyDriver();
}

} // namespace kv_acm

using namespace kv_acm;

namespace {

// A handle is accepted only if it matches a table entry by address, so a made-up pointer gives
// null and is never dereferenced.
kv_acm_driver_id *findDriverId(HACMDRIVERID hadid)
{
    for (const auto &d : drivers())
        if (d.get() == hadid)
            return d.get();
    return nullptr;
}

// snprintf truncates to size and ends the text with a terminating zero; a null source gives an
// empty string.
void copyText(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

} // namespace

MMRESULT acmDriverEnum(ACMDRIVERENUMCB fnCallback, DWORD_PTR dwInstance, DWORD fdwEnum)
{
    if (!fnCallback)
        return MMSYSERR_INVALPARAM;
    if (fdwEnum & ~DWORD(ACM_DRIVERENUMF_DISABLED))
        return MMSYSERR_INVALFLAG;
    for (const auto &d : drivers()) {
        DWORD support = d->support;
        // Disabled drivers are passed over unless the caller asks for them, and then they carry
        // the disabled bit.
        if (d->disabled) {
            if (!(fdwEnum & ACM_DRIVERENUMF_DISABLED))
                continue;
            support |= ACMDRIVERDETAILS_SUPPORTF_DISABLED;
        }
        // A FALSE from the callback ends the walk early, but the result is still success.
        if (!fnCallback(d.get(), dwInstance, support))
            break;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetailsA(HACMDRIVERID hadid, ACMDRIVERDETAILSA *padd, DWORD fdwDetails)
{
    kv_acm_driver_id *d = findDriverId(hadid);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    // cbStruct is checked before the record is zero-filled, because the whole record is then
    // rewritten.
    if (!padd || padd->cbStruct < sizeof(ACMDRIVERDETAILSA))
        return MMSYSERR_INVALPARAM;
    if (fdwDetails != 0)
        return MMSYSERR_INVALFLAG;
    memset(padd, 0, sizeof *padd);
    padd->cbStruct = sizeof *padd;
    padd->fccType = FCC_AUDC;
    padd->vdwACM = KV_ACM_VERSION;
    padd->vdwDriver = avcodec_version();
    padd->fdwSupport = d->support | (d->disabled ? ACMDRIVERDETAILS_SUPPORTF_DISABLED : 0);
    padd->cFormatTags = DWORD(d->tags.size());
    copyText(padd->szShortName, sizeof padd->szShortName, d->codec->name);
    copyText(padd->szLongName, sizeof padd->szLongName, d->codec->long_name ? d->codec->long_name : d->codec->name);
    copyText(padd->szCopyright, sizeof padd->szCopyright, "FFmpeg project");
    copyText(padd->szLicensing, sizeof padd->szLicensing, avcodec_license());
    copyText(padd->szFeatures, sizeof padd->szFeatures, "decodes to 8- or 16-bit PCM");
    return MMSYSERR_NOERROR;
}

// dwPriority is not used; only the flags change anything. With flags 0 the call is a successful
// no-op.
MMRESULT acmDriverPriority(HACMDRIVERID hadid, DWORD dwPriority, DWORD fdwPriority)
{
    kv_acm_driver_id *d = findDriverId(hadid);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    const DWORD both = ACM_DRIVERPRIORITYF_ENABLE | ACM_DRIVERPRIORITYF_DISABLE;
    // Flags of 3, which ask for enable and disable together, are refused.
    if ((fdwPriority & ~both) || (fdwPriority & both) == both)
        return MMSYSERR_INVALFLAG;
    if (fdwPriority & ACM_DRIVERPRIORITYF_ENABLE)
        d->disabled = false;
    if (fdwPriority & ACM_DRIVERPRIORITYF_DISABLE)
        d->disabled = true;
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverOpen(HACMDRIVER *phad, HACMDRIVERID hadid, DWORD fdwOpen)
{
    if (!phad)
        return MMSYSERR_INVALPARAM;
    *phad = nullptr;
    kv_acm_driver_id *d = findDriverId(hadid);
    if (!d)
        return MMSYSERR_INVALHANDLE;
    if (fdwOpen != 0)
        return MMSYSERR_INVALFLAG;
    if (d->disabled)
        return MMSYSERR_NOTENABLED;
    auto *had = new (std::nothrow) kv_acm_driver{d};
    if (!had)
        return MMSYSERR_NOMEM;
    // Registering the handle lets liveDriver accept it; forget later removes and deletes it.
    remember(g_drivers, had);
    *phad = had;
    return MMSYSERR_NOERROR;
}

MMRESULT acmDriverClose(HACMDRIVER had, DWORD fdwClose)
{
    if (fdwClose != 0)
        return MMSYSERR_INVALFLAG;
    return forget(g_drivers, had) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA *paftd, DWORD fdwDetails)
{
    if (!paftd || paftd->cbStruct < sizeof(ACMFORMATTAGDETAILSA))
        return MMSYSERR_INVALPARAM;
    if (had && !liveDriver(had))
        return MMSYSERR_INVALHANDLE;
    // A null handle is allowed. An index query then fails, while a tag query searches every
    // enabled driver.
    kv_acm_driver_id *d = had ? had->id : nullptr;
    DWORD index = 0;
    if (fdwDetails == ACM_FORMATTAGDETAILSF_INDEX) {
        if (!d)
            return MMSYSERR_INVALHANDLE;
        // Valid indexes are 0 .. tags.size() - 1; for example, index 3 of a three-tag driver is
        // refused.
        if (paftd->dwFormatTagIndex >= d->tags.size())
            return ACMERR_NOTPOSSIBLE;
        index = paftd->dwFormatTagIndex;
    } else if (fdwDetails == ACM_FORMATTAGDETAILSF_FORMATTAG) {
        if (!d)
            d = firstEnabledFor(paftd->dwFormatTag);
        // The extra check is needed when d came from an opened handle, whose driver may not list
        // the tag.
        if (!d || !listsTag(d, paftd->dwFormatTag))
            return ACMERR_NOTPOSSIBLE;
        // The index returned is the tag's position in the list, so an index query with it gives
        // the same tag back.
        index = DWORD(std::find(d->tags.begin(), d->tags.end(), paftd->dwFormatTag) - d->tags.begin());
    } else {
        return MMSYSERR_INVALFLAG;
    }
    memset(paftd, 0, sizeof *paftd);
    paftd->cbStruct = sizeof *paftd;
    paftd->dwFormatTagIndex = index;
    paftd->dwFormatTag = d->tags[index];
    paftd->cbFormatSize = d->tags[index] == WAVE_FORMAT_PCM ? PCM_FORMAT_SIZE : FORMAT_BLOCK_SIZE;
    paftd->fdwSupport = d->support;
    copyText(paftd->szFormatTag, sizeof paftd->szFormatTag,
             d->codec->long_name ? d->codec->long_name : d->codec->name);
    return MMSYSERR_NOERROR;
}
