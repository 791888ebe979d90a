"""The table's rows: figures, their ratio and the goal each is held to."""


def number(text):
    """A figure as a number; what is not one counts as 0."""
    try:
        return float(text)
    except (TypeError, ValueError):
        return 0.0


def ratio(a, b):
    if b == "-" or number(b) == 0:
        return "-"
    return "%.2f" % (number(a) / number(b))


def met(value, limit):
    """Whether value is at most limit."""
    return "met" if value != "-" and number(value) <= limit else "NOT met"


def line(label, tolvane, peer, ratio_text, goal):
    return "%-54s %9s %9s %7s  %s" % (label, tolvane, peer, ratio_text, goal)


def header():
    return line("Figure", "Tolvane", "peer", "ratio", "goal")


def row(label, tolvane, peer, goal, checked, limit):
    """checked is "ratio" for the ratio against limit, "own" for Tolvane's
    own figure."""
    r = ratio(tolvane, peer)
    value = r if checked == "ratio" else tolvane
    return line(label, tolvane, peer, r, "%s: %s" % (goal, met(value, limit)))


def windows_line(label, tolvane, peer, ratio_text, goal):
    return "%-56s %9s %9s %8s  %s" % (label, tolvane, peer, ratio_text, goal)


def windows_row(label, tolvane, peer, goal):
    return windows_line(label, tolvane, peer, ratio(tolvane, peer), goal)
