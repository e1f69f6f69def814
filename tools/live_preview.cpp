// SPDX-License-Identifier: MIT
// The preview's loop, the same on every system: read a live picture, show it, act on the keys
// and clicks that came in meanwhile.
#include "tools/live_preview.h"

#include "tools/cli.h"
#include "tools/interrupt.h"

#include "quvira.h"

#include "text/names.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace quvira::tools {

namespace {

using Clock = std::chrono::steady_clock;

// "quvira live 640x480 - 29.8 fps - saved live-0003.png"; no rate before the first second.
std::string Title(const std::string &title, const Picture &picture, double rate,
                  const std::string &saved) {
    std::string text =
        title + " " + std::to_string(picture.width) + "x" + std::to_string(picture.height);
    if (rate >= 0) {
        char fps[32];
        std::snprintf(fps, sizeof fps, " - %.1f fps", rate);
        text += fps;
    }
    if (!saved.empty())
        text += " - saved " + std::filesystem::path(saved).filename().string();
    return text;
}

} // namespace

int RunLivePreview(PreviewWindow &window, Picture *picture, const LivePictureFiles &files) {
    const char *kTitle = "quvira live";
    uint32_t saves = 0;
    uint64_t shown = 0;
    std::string saved; // the last file saved, named in the title
    double rate = -1;
    uint64_t counted = 0; // pictures since `since`
    Clock::time_point since = Clock::now();
    window.SetTitle(Title(kTitle, *picture, rate, saved));
    for (;;) {
        if (InterruptSignal())
            return Stopped("live", files.kept(saves + 1));
        if (!Quvira_PC_ReadImage(picture->bgr.data()))
            return Fail("live", "the camera did not deliver live picture " +
                                    std::to_string(shown + 1) + "; " + files.kept(saves + 1));
        window.Show(picture->bgr.data());
        ++shown;
        ++counted;
        // Keys and clicks act on the picture now shown.
        const PreviewInput input = window.Poll();
        if (input.close)
            break;
        bool retitle = false;
        if (input.save) {
            std::string error;
            if (!files.writeNext(&error))
                return Fail("live", error + "; " + files.kept(saves + 1));
            ++saves;
            saved = files.lastWritten();
            std::printf("saved %s\n", text::QuotedName(saved).c_str());
            std::fflush(stdout);
            retitle = true;
        }
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - since).count();
        if (seconds >= 1.0) {
            rate = double(counted) / seconds;
            counted = 0;
            since = now;
            retitle = true;
        }
        if (retitle)
            window.SetTitle(Title(kTitle, *picture, rate, saved));
    }
    std::printf("showed %s live picture%s of %ux%u; %s\n", std::to_string(shown).c_str(),
                shown == 1 ? "" : "s", picture->width, picture->height,
                files.kept(saves + 1).c_str());
    return kExitOk;
}

} // namespace quvira::tools
