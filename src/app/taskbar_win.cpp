// Windows: the taskbar button's own progress (ITaskbarList3), green while downloading, yellow
// while a retry waits, red on an error. COM is already initialised on the window's thread by Qt.
#include <windows.h>

#include <shobjidl.h>

#include <array>
#include <cstdio>

#include "app/taskbar_progress.h"

namespace {

std::string hresult_text(HRESULT result) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%08lX", static_cast<unsigned long>(result));
    return text.data();
}

class TaskbarButton : public TaskbarSink {
public:
    explicit TaskbarButton(QWindow& window) : window_(window) {}
    ~TaskbarButton() override {
        if (list_ != nullptr) list_->Release();
    }
    TaskbarButton(const TaskbarButton&) = delete;
    TaskbarButton& operator=(const TaskbarButton&) = delete;

    common::Result<void> show(const TaskbarShown& shown) override {
        if (auto ready = taskbar_list(); !ready.ok()) return ready;
        const auto button = reinterpret_cast<HWND>(window_.winId());
        const TBPFLAG flag = shown.state == TaskbarState::hidden   ? TBPF_NOPROGRESS
                             : shown.state == TaskbarState::error  ? TBPF_ERROR
                             : shown.state == TaskbarState::paused ? TBPF_PAUSED
                                                                   : TBPF_NORMAL;
        HRESULT result = list_->SetProgressState(button, flag);
        if (SUCCEEDED(result) && flag != TBPF_NOPROGRESS)
            result = list_->SetProgressValue(button, static_cast<ULONGLONG>(shown.percent), 100);
        if (FAILED(result)) return common::fail("setting the progress failed: " + hresult_text(result));
        return {};
    }

private:
    // The shell's taskbar list, made at the first change (the window has its button by then).
    common::Result<void> taskbar_list() {
        if (list_ != nullptr) return {};
        HRESULT result = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                          reinterpret_cast<void**>(&list_));
        if (SUCCEEDED(result)) result = list_->HrInit();
        if (SUCCEEDED(result)) return {};
        if (list_ != nullptr) list_->Release();
        list_ = nullptr;
        return common::fail("no taskbar list: " + hresult_text(result));
    }

    QWindow& window_;
    ITaskbarList3* list_ = nullptr;
};

}  // namespace

std::unique_ptr<TaskbarSink> platform_taskbar(QWindow& window) {
    return std::make_unique<TaskbarButton>(window);
}
