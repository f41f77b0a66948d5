#pragma once

// The root task "MAIN": steps the main script once per frame and renders
// the task's render targets from the last registered to the first, so the
// back buffer (registered first) is drawn last and can show every other.

#include <cstdint>
#include <string>
#include <vector>

#include "app/Task.h"

namespace Ostrel {

class CTaskMain : public CTask {
public:
    CTaskMain();

    Zelta::LRESULT windowProc(Zelta::HWND window, Zelta::UINT message, Zelta::WPARAM wParam,
                              Zelta::LPARAM lParam) override;
    int begin() override;
    // Keeps the back buffer while another task is on top.
    int end() override { return 0; }
    int step() override;
    int render() override;

    // Fills one render target of this task now; -1 when it is not ours, or
    // when it is being filled already: what is drawn into it leads back to
    // it (a map drawn into itself, targets drawn into each other).
    int renderTarget(IRenderTarget* target);
    // Renders the target's 3D scene, once per pass.
    int renderScene(IRenderTarget* target);

    int scriptFailed() const { return m_scriptFailed; }
    // The script's failure ended the game: its box was shown and the quit
    // posted (a close that came first ends the game as a close does).
    int endedByScriptFailure() const { return m_endedByFailure; }

private:
    // Batchable objects queued since the current batch began, each with its
    // deferred draw.
    struct Run {
        std::vector<std::pair<std::string, CRenderingTaskObject*>> entries;
        std::vector<uint8_t> context;
        void flush();
        void add(CRenderingTaskObject* object);
    };

    void targetPass(IRenderTarget* target, size_t index, const std::vector<IRenderTarget*>& delayed);
    // Takes the target into m_filling for its filling; false when it is
    // there already.
    bool startFilling(IRenderTarget* target);
    void endFilling(IRenderTarget* target);
    const std::vector<RenderItem>* itemsOf(IRenderTarget* target) const;

    // The targets being filled now, innermost last. A script makes graphs:
    // whatever relation leads from a drawn object back to a target being
    // filled, the target is filled once per pass, never inside itself.
    std::vector<IRenderTarget*> m_filling;
    int m_scriptFailed = 0;
    int m_endedByFailure = 0;
    std::string m_mainScriptName = "main.nut";
};

}  // namespace Ostrel
