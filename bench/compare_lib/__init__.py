"""The pieces of bench/compare: the run's settings (config), child processes
and their CPU and memory (processes), the namespace pair and the places a
row runs in (places), the compared tools (tools), running the rows
(measure), the medians and ratios (summary), the tables and CSV files
(report), the gnuplot charts (charts), and what a run needs first: the
peer tools and THROVA's Release build (build)."""
