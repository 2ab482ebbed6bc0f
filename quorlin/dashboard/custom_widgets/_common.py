"""Behaviour shared by the dashboard's template widgets: change handlers and visibility."""

# The styling library's display-none class, with the blank that separates it from the others.
HIDDEN_CLASS = " d-none"


class VisibilityMixin:
    """``hide`` and ``show`` through the widget's ``class_`` trait; a hidden widget keeps its state."""

    def hide(self):
        """Hide the widget (append " d-none" to its classes unless it is there)."""
        text = str(self.class_)
        if HIDDEN_CLASS not in text:
            self.class_ = text + HIDDEN_CLASS

    def show(self):
        """Show the widget again (remove every " d-none" from its classes)."""
        self.class_ = str(self.class_).replace(HIDDEN_CLASS, "")


def _ignore(data):
    return None


class ChangeEventMixin(VisibilityMixin):
    """One change handler per widget, called as ``func(widget, "change", data)``."""

    def vue_change_func(self, data):
        """Kernel entry of the page's change event; does nothing until ``on_event`` registers a handler."""
        return None

    def on_event(self, event, func):
        """Register ``func`` as the change handler; replaces the one registered before.

        Only the event "change" exists; any other name binds nothing.
        """
        if event != "change":
            return

        def change_func(data):
            func(self, "change", data)

        self.vue_change_func = change_func

    def clean_event(self):
        """Drop the change handler: later changes reach no callback."""
        self.vue_change_func = _ignore


class ClickMixin:
    """``on_click(func)``: every ``click_btn`` (or ``click_row``) event calls ``func(data)``."""

    _click_event = "click_btn"

    def on_click(self, func):
        """Install ``func`` as this widget's click callback; a later call replaces it."""

        def clicked(data):
            func(data)

        setattr(self, "vue_" + self._click_event, clicked)
