# nbconvert's configuration for the notebooks here, for
#   python3 -m nbconvert --config docs/nbconvert_config.py --to notebook --execute docs/sweep.ipynb
# Debian 12's ipywidgets (6) opens a widget with its state as the message's
# data, where Debian 12's nbclient (0.7) looks for data["state"] and stops
# the run with a KeyError. Such a widget is left to the kernel here; its
# updates, which both write alike, are kept in the notebook as ever.
from nbclient.client import NotebookClient

_open_widget = NotebookClient.on_comm_open_jupyter_widget


def _open_widget_of_either_protocol(self, msg):
    return _open_widget(self, msg) if "state" in msg["content"]["data"] else None


NotebookClient.on_comm_open_jupyter_widget = _open_widget_of_either_protocol
