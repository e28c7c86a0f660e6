// Windows: the taskbar button's own progress (ITaskbarList3), green while downloading, yellow
// while a retry waits, red on an error. COM is already initialised on the window's thread by Qt.
#include <shobjidl.h>
#include <windows.h>

#include <cstdio>

#include "app/taskbar_progress.h"
#include "diag/diag.h"

namespace {

std::string hresult_text(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

class TaskbarButton : public TaskbarSink {
public:
    explicit TaskbarButton(QWindow& window) : window_(window) {}
    ~TaskbarButton() override {
        if (list_ != nullptr) list_->Release();
    }
    TaskbarButton(const TaskbarButton&) = delete;
    TaskbarButton& operator=(const TaskbarButton&) = delete;

    void show(const TaskbarShown& shown) override {
        if (given_up_ || !ready()) return;
        const auto button = reinterpret_cast<HWND>(window_.winId());
        const TBPFLAG flag = shown.state == TaskbarState::hidden   ? TBPF_NOPROGRESS
                             : shown.state == TaskbarState::error  ? TBPF_ERROR
                             : shown.state == TaskbarState::paused ? TBPF_PAUSED
                                                                   : TBPF_NORMAL;
        HRESULT result = list_->SetProgressState(button, flag);
        if (SUCCEEDED(result) && flag != TBPF_NOPROGRESS)
            result = list_->SetProgressValue(button, static_cast<ULONGLONG>(shown.percent), 100);
        if (FAILED(result)) give_up("setting the progress failed: " + hresult_text(result));
    }

private:
    bool ready() {
        if (list_ != nullptr) return true;
        HRESULT result = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                          reinterpret_cast<void**>(&list_));
        if (SUCCEEDED(result)) result = list_->HrInit();
        if (SUCCEEDED(result)) return true;
        if (list_ != nullptr) list_->Release();
        list_ = nullptr;
        give_up("no taskbar list: " + hresult_text(result));
        return false;
    }
    // A shell without the interface (some replacements, a server core): said once, left alone.
    void give_up(const std::string& why) {
        given_up_ = true;
        diag::line("[window] taskbar progress not shown: " + why);
    }

    QWindow& window_;
    ITaskbarList3* list_ = nullptr;
    bool given_up_ = false;
};

}  // namespace

std::unique_ptr<TaskbarSink> platform_taskbar(QWindow& window) {
    return std::make_unique<TaskbarButton>(window);
}
