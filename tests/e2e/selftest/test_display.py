"""A real X server with a real window manager: windows get managed, decorated, focused and
maximized, and all of it can be read back."""

import kovra_e2e as e2e


class Display(e2e.TestCase):
    def open_window(self, x, title):
        client = self.s.start(["xmessage", "-title", title, "-geometry", "300x120+10+10",
                               "an X client"], name="xmessage")
        return x.wait_window(title=title), client

    def test_window_manager_maximizes_on_request(self):
        x = self.s.display()
        window, _ = self.open_window(x, "e2e-maximize")
        self.assertIn("Xmessage", window.wm_class)
        window.wait(lambda w: w.decorated, what="decorations")
        self.assertFalse(window.maximized)
        self.assertEqual((window.geometry.width, window.geometry.height), (300, 120))

        window.maximize()
        window.wait(lambda w: w.maximized)
        area = x.work_area()
        window.wait(lambda w: w.frame_geometry == area, what=f"the frame to fill {area}")

        window.wmctrl("-b", "add,fullscreen")
        window.wait(lambda w: w.fullscreen and w.geometry == e2e.Geometry(0, 0, *x.size))

    def test_focus_follows_activation_and_titles_are_exact(self):
        x = self.s.display()
        first, _ = self.open_window(x, "قالب‌های کوورا")
        second, _ = self.open_window(x, "second")
        self.assertEqual(first.title, "قالب‌های کوورا")
        second.wait(lambda w: w.active, what="the newest window to have focus")
        first.activate()
        first.wait(lambda w: w.active)

    def test_closing_from_the_window_manager(self):
        x = self.s.display()
        window, client = self.open_window(x, "e2e-close")
        window.close()
        x.wait_no_window(title="e2e-close")

    def test_screenshot(self):
        x = self.s.display()
        self.open_window(x, "e2e-shot")
        shot = x.screenshot(self.s.dir / "screen.png")
        self.assertEqual(shot.read_bytes()[:8], b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    e2e.main()
