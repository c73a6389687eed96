"""The `row` line every benchmark script prints for bench/run's table, one per measure:
row<TAB>measure<TAB>ours<TAB>reference<TAB>ratio<TAB>goal<TAB>command."""


def print_row(measure, ours, reference, ratio, goal, command):
    ratio_text = f"{ratio:.2f}×" if isinstance(ratio, (int, float)) else ratio
    print("\t".join(["row", measure, ours, reference, ratio_text, goal or "—", command]), flush=True)
