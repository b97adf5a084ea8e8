#include "devices/ZelWindowCapturerManager.h"
#include "render/tests/RenderTestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace
{
namespace QUILO_UNITY_ID
{
/* The pass over real top-level windows of the private server; windows of other tests are ignored. */
class WindowListPassTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        x_ = RenderTestDisplay();
        ASSERT_NE(x_, nullptr);
        memset(static_cast<void*>(&internal_), 0, sizeof(internal_));
        internal_.allocator = ZelAllocatorGetDefault();
        internal_.onWindowAdded = Added;
        internal_.onWindowRemoved = Removed;
        ASSERT_NE(ZelWindowCapturerManagerConstruct_(&internal_), nullptr);
        self_ = this;
    }
    void TearDown() override
    {
        for (Window w : windows_)
            XDestroyWindow(x_, w);
        XSync(x_, False);
        ZelWindowCapturerManagerDestruct_(&internal_);
        self_ = nullptr;
    }

    /* A mapped window of this process, as an application's would be. */
    Window Open()
    {
        Window w = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 50, 50, 0, 0, 0);
        unsigned long pid = (unsigned long)getpid();
        XChangeProperty(x_, w, XInternAtom(x_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XMapWindow(x_, w);
        XSync(x_, False);
        windows_.push_back(w);
        return w;
    }
    void Close(Window w)
    {
        XDestroyWindow(x_, w);
        XSync(x_, False);
        windows_.erase(std::find(windows_.begin(), windows_.end(), w));
    }
    bool Ours(uint32_t id) const
    {
        return std::find(created_.begin(), created_.end(), (Window)id) != created_.end();
    }
    static void Added(ZelWindowCapturerManagerInternal*, const uint32_t* id)
    {
        if (self_->Ours(*id))
            self_->added_.push_back(*id);
    }
    static void Removed(ZelWindowCapturerManagerInternal*, const uint32_t* id)
    {
        if (self_->Ours(*id))
            self_->removed_.push_back(*id);
    }
    void Pass()
    {
        added_.clear();
        removed_.clear();
        EXPECT_TRUE(ZelWindowCapturerManagerGetWindowList_(&internal_));
    }
    std::vector<uint32_t> Listed()
    {
        /* The platform record begins with the list. */
        ZelVector<uint32_t>* list = static_cast<ZelVector<uint32_t>*>(internal_.platform);
        std::vector<uint32_t> ours;
        for (const uint32_t* it = list->begin; it != list->end; ++it)
            if (Ours(*it))
                ours.push_back(*it);
        return ours;
    }

    static WindowListPassTest* self_;
    Display* x_ = nullptr;
    ZelWindowCapturerManagerInternal internal_;
    std::vector<Window> windows_, created_;
    std::vector<uint32_t> added_, removed_;
};
WindowListPassTest* WindowListPassTest::self_ = nullptr;

TEST_F(WindowListPassTest, ReportsWhatCameAndWentBetweenPasses)
{
    Window w1 = Open(), w2 = Open(), w3 = Open();
    created_ = {w1, w2, w3};
    Pass();
    ASSERT_EQ(added_.size(), 3u);
    EXPECT_TRUE(removed_.empty());
    std::vector<uint32_t> first = Listed();
    EXPECT_EQ(first, added_);

    Close(w2);
    Window w4 = Open();
    created_.push_back(w4);
    Pass();
    EXPECT_EQ(added_, (std::vector<uint32_t>{(uint32_t)w4}));
    EXPECT_EQ(removed_, (std::vector<uint32_t>{(uint32_t)w2}));
    std::vector<uint32_t> expected;
    for (uint32_t w : first)
        if (w != w2)
            expected.push_back(w);
    expected.push_back((uint32_t)w4);
    EXPECT_EQ(Listed(), expected);

    /* Nothing changed: nothing reported. */
    Pass();
    EXPECT_TRUE(added_.empty());
    EXPECT_TRUE(removed_.empty());

    /* Without handlers the list is still kept. */
    internal_.onWindowAdded = nullptr;
    internal_.onWindowRemoved = nullptr;
    Close(w1);
    Pass();
    expected.erase(std::find(expected.begin(), expected.end(), (uint32_t)w1));
    EXPECT_EQ(Listed(), expected);

    /* Everything gone: every listed window reported, in list order. */
    internal_.onWindowAdded = Added;
    internal_.onWindowRemoved = Removed;
    Close(w3);
    Close(w4);
    Pass();
    EXPECT_EQ(removed_, expected);
    EXPECT_TRUE(Listed().empty());
}

TEST(WindowListModuleTest, InitializeAnswersTrueWithoutAStoreApplicationQuery)
{
    EXPECT_TRUE(ZelWindowCapturerManagerInitialize_());
    ZelWindowCapturerManagerUninitialize_();
    ZelWindowCapturerManagerUninitialize_();
}
}
}
