# A copy of the unpacked package FROM in TO, without its lib/LIBRARY.
file(REMOVE_RECURSE ${TO})
file(COPY ${FROM}/ DESTINATION ${TO})
file(REMOVE ${TO}/lib/${LIBRARY})
