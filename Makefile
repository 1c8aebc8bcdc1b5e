# The commands of README.md. Each one installs and starts what it needs.
.PHONY: test run bench deps clean

deps:
	bash scripts/deps.sh

test: deps
	bash scripts/test.sh

run: deps
	bash scripts/run.sh

bench: deps
	bash scripts/bench.sh

clean:
	rm -rf build
