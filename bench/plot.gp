# Time against input size; called by bench.py with the data file, the
# PNG to write and the CPU it ran on.
set terminal pngcairo size 900,560 font ",11"
set output outfile
set logscale xy
set xlabel "input size (MB of server logs)"
set ylabel "wall time (s)"
set key bottom right
if (exists("cpu")) set title cpu noenhanced
set grid
plot datafile using 1:2 with linespoints title "minsec", \
     datafile using 1:3 with linespoints title "ripgrep -o", \
     datafile using 1:4 with linespoints title "grep -o | cut", \
     datafile using 1:5 with linespoints title "std::regex, copying the remainder"
