/*
 * Steps the main script and draws the task's render targets. step runs the script host, and a
 * failed run makes the next step show the error box and post the quit; windowProc reads the same
 * failure flag to choose how a close is handled. render gives the targets their passes in reverse
 * order, setting delayed ones aside until a later pass reaches the object that draws them, when
 * renderTarget fills them. Both ways of filling queue batchable objects in a Run, hand scene
 * objects to renderScene and use m_filling against recursion.
 */
#include "app/TaskMain.h"

#include <algorithm>

#include "app/AppServices.h"
#include "app/RenderTarget.h"
#include "app/ScriptHost.h"
#include "app/SystemState.h"

namespace Ostrel {

CTaskMain::CTaskMain()
{
    setName("MAIN");
}

Zelta::LRESULT CTaskMain::windowProc(Zelta::HWND window, Zelta::UINT message, Zelta::WPARAM wParam,
                                     Zelta::LPARAM lParam)
{
    if (message == Zelta::WM_CLOSE) {
        // After a script failure the close callback is a script function
        // that can no longer run: the close always quits.
        if (!m_scriptFailed && getCloseCallback()) getCloseCallback()->call();
        else Zelta::PostQuitMessage(0);
        // The message stops here and does not reach DefWindowProc, so a callback that was called
        // decides what the close does.
        return 0;
    }
    return Zelta::DefWindowProc(window, message, wParam, lParam);
}

int CTaskMain::begin()
{
    CTask::begin();
    m_scriptFailed = 0;
    m_endedByFailure = 0;
    if (IScriptHost* host = appServices() ? appServices()->scriptHost() : nullptr)
        host->setMainScriptPath("media/script/" + m_mainScriptName);
    return 0;
}

int CTaskMain::step()
{
    IAppServices* app = appServices();
    if (!app) return 0;
    if (m_scriptFailed) {
        CAppSystemState* settings = app->settings();
        if (settings && settings->FullScreen) {
            settings->FullScreen = 0;
            settings->apply();
        }
        m_endedByFailure = 1;
        const int type = kBoxError;
        app->showMessageBox("アプリケーションエラー", "エラーが発生しました", &type);
        Zelta::PostQuitMessage(0);
        return 0;
    }
    IScriptHost* host = app->scriptHost();
    const int state = host ? host->run() : kScriptEnded;
    // Zero counts as a failure too: only a positive state lets the script run again at the next
    // step.
    if (state <= 0) m_scriptFailed = 1;
    return 0;
}

// Queued entries share one key. With keys a, a, b the third add draws the first two, then finds
// entries empty and opens a new batch with b.
void CTaskMain::Run::add(CRenderingTaskObject* object)
{
    const std::string key = object->getBatchKey();
    if (!entries.empty() && key != entries.back().first) flush();
    if (entries.empty()) object->beginBatch(context);
    object->addToBatch(context);
    entries.emplace_back(key, object);
}

void CTaskMain::Run::flush()
{
    if (entries.empty()) return;
    // The opener draws the shared shadow, with its own sprite and settings:
    // members that differ only in what the key leaves out (the opacity, say)
    // are shadowed as the opener is.
    entries.front().second->flushBatch(context);
    std::vector<std::pair<std::string, CRenderingTaskObject*>> queued;
    // Leaves entries empty, which is how the next add knows that it must open a batch.
    queued.swap(entries);
    for (auto& [key, object] : queued) object->draw();
}

// The two vectors run parallel by index. Null means the target is not registered here; a
// registered one whose index lies past the lists gets the empty list, as index 2 does with two
// lists.
const std::vector<CTask::RenderItem>* CTaskMain::itemsOf(IRenderTarget* target) const
{
    auto it = std::find(m_renderTargets.begin(), m_renderTargets.end(), target);
    if (it == m_renderTargets.end()) return nullptr;
    const size_t index = static_cast<size_t>(it - m_renderTargets.begin());
    static const std::vector<RenderItem> kNone;
    return index < m_renderItems.size() ? &m_renderItems[index] : &kNone;
}

int CTaskMain::render()
{
    // Copied: drawing may add or remove render targets.
    const std::vector<IRenderTarget*> targets = m_renderTargets;
    std::vector<IRenderTarget*> delayed;
    // With targets back, A, B and A delayed, B passes first, A is set aside, and the pass of back
    // can fill A. A delayed target is filled in this walk only if a target registered before it
    // lists its object.
    for (size_t i = targets.size(); i-- > 0;) {
        IRenderTarget* target = targets[i];
        if (target->isDelayedRendering()) {
            delayed.push_back(target);
            continue;
        }
        if (target->isRenderingOff()) continue;
        targetPass(target, i, delayed);
    }
    return 0;
}

bool CTaskMain::startFilling(IRenderTarget* target)
{
    if (std::find(m_filling.begin(), m_filling.end(), target) != m_filling.end()) return false;
    m_filling.push_back(target);
    return true;
}

void CTaskMain::endFilling(IRenderTarget* target)
{
    auto it = std::find(m_filling.begin(), m_filling.end(), target);
    if (it != m_filling.end()) m_filling.erase(it);
}

void CTaskMain::targetPass(IRenderTarget* target, size_t index, const std::vector<IRenderTarget*>& delayed)
{
    if (!startFilling(target)) return;
    target->beginRender();
    Run run;
    const std::vector<RenderItem>* list = itemsOf(target);
    const std::vector<RenderItem> items = list ? *list : std::vector<RenderItem>();
    for (const RenderItem& item : items) {
        CRenderingTaskObject* object = item.object;
        // Index 0 is the last pass of render. The flush draws what was queued ahead of this object
        // before it captures.
        if (index == 0 && object->isCapturing()) {
            run.flush();
            object->capture();
        }
        // A scene object with a negative priority does not start the scene; it goes on to be drawn
        // like the others.
        if (item.priority >= 0 && object->isSceneObject()) {
            run.flush();
            renderScene(target);
            continue;
        }
        auto pending = std::find_if(delayed.begin(), delayed.end(), [object](IRenderTarget* t) {
            return t->drawingObject() == object;
        });
        // The target is filled just before the object that draws it. Flushing first puts the
        // queued objects into the current target before another one begins.
        if (pending != delayed.end()) {
            run.flush();
            renderTarget(*pending);
        }
        if (object->isBatchable()) {
            run.add(object);
        } else {
            run.flush();
            object->draw();
        }
    }
    run.flush();
    target->endRender();
    endFilling(target);
}

int CTaskMain::renderTarget(IRenderTarget* target)
{
    const std::vector<RenderItem>* list = itemsOf(target);
    // The list is checked first, so a foreign target never enters m_filling. If A leads to B and B
    // back to A, the inner call for A answers -1 and the outer filling goes on.
    if (!list || !startFilling(target)) return -1;
    target->beginRender();
    Run run;
    const std::vector<RenderItem> items = *list;
    for (const RenderItem& item : items) {
        CRenderingTaskObject* object = item.object;
        // Unlike targetPass, this leaves out entries at kNoPriority.
        if (item.priority == kNoPriority) continue;
        if (item.priority >= 0 && object->isSceneObject()) {
            run.flush();
            renderScene(target);
            continue;
        }
        if (!object->isBatchable()) {
            run.flush();
            object->draw();
        } else {
            run.add(object);
        }
    }
    run.flush();
    target->endRender();
    endFilling(target);
    return 0;
}

int CTaskMain::renderScene(IRenderTarget* target)
{
    if (target->isSceneRendered()) return 0;
    const std::vector<RenderItem>* list = itemsOf(target);
    if (!list) return 0;
    CScene* scene = target->getScene();
    // Preparing, shadows and adding are separate steps, so the shadows are updated once all scene
    // objects are prepared. Neither loop looks at the priority.
    for (const RenderItem& item : *list)
        if (item.object->isSceneObject()) item.object->prepareScene(scene);
    target->updateSceneShadows();
    for (const RenderItem& item : *list)
        if (item.object->isSceneObject()) item.object->addToScene(scene);
    target->renderScene();
    return 0;
}

}  // namespace Ostrel
