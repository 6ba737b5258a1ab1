"""A live view of a Model in a notebook, with ipywidgets: the field as the
window paints it, the chart of the agents that walked in each step, and the
window's "start / stop" and "new Setup"."""

import asyncio
import io

import ipywidgets as widgets

# The window's chart: steps 1 to 999.
CHART_STEPS = 999


class View:
    """The widgets of one model's live view; shown by a notebook as the
    widget box. ``image.value`` is the field's PNG, ``chart.value`` the
    chart's; both follow the model whenever it steps or takes a new setup,
    from any cell or from the view's own start / stop."""

    def __init__(self, model, steps_per_frame=1):
        self.model = model
        self.steps_per_frame = steps_per_frame
        self.walked = {}
        self.image = widgets.Image(format="png")
        self.chart = widgets.Image(format="png")
        self.label = widgets.Label()
        self.start = widgets.ToggleButton(description="start / stop")
        self.setup = widgets.Button(description="new Setup")
        self.widget = widgets.VBox([widgets.HBox([self.image, self.chart]),
                                    widgets.HBox([self.start, self.setup, self.label])])
        self.start.observe(self._toggled, names="value")
        self.setup.on_click(lambda _: self.model.new_setup())
        self._playing = None
        self.refresh()

    def _ipython_display_(self):
        from IPython.display import display

        display(self.widget)

    def refresh(self):
        """Shows the model as it is now."""
        if self.model.steps == 0:
            self.walked.clear()
        elif self.model.steps <= CHART_STEPS:
            self.walked[self.model.steps] = self.model.walked
        self.image.value = self.model.png()
        self.chart.value = self._chart()
        self.label.value = f"{self.model.steps} steps, {self.model.free} free"

    def _chart(self):
        from matplotlib.figure import Figure

        figure = Figure(figsize=(4, 3), dpi=80, layout="constrained")
        ax = figure.add_subplot()
        steps = sorted(self.walked)
        ax.plot(steps, [self.walked[s] for s in steps], color="red", linewidth=1)
        ax.set_xlim(0, CHART_STEPS)
        ax.set_ylim(0, max(self.model.agent_count, 1))
        ax.set_xlabel("step")
        ax.set_ylabel("agents that walked")
        out = io.BytesIO()
        figure.savefig(out, format="png", metadata={"Software": None})
        return out.getvalue()

    def _toggled(self, change):
        if change["new"] and self._playing is None:
            self._playing = asyncio.ensure_future(self._play())

    async def _play(self):
        # One frame at a time between the kernel's other work, so that the
        # button and the cells stay usable while the model steps.
        try:
            while self.start.value and not self.model.done:
                self.model.step(self.steps_per_frame)
                await asyncio.sleep(0.02)
        finally:
            self._playing = None
            self.start.value = False
