# Sourced by the e2e and bench shell scripts: the display and rendering of
# e2e_program.py, as E2E_XVFB_ARGS (xvfb-run's arguments) and E2E_DISPLAY_ENV
# (NAME=value words for export or env).
eval "$(python3 "$(dirname "${BASH_SOURCE[0]}")/e2e_program.py" --shell)"
