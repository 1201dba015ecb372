// Heapsort against std::sort on random records of several sizes. Host only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <vorna/sort.h>

namespace {

template <size_t N>
struct record {
	unsigned int key;
	unsigned char body[N];
};

template <size_t N>
int cmp_record(const void *a, const void *b)
{
	unsigned int x = static_cast<const record<N> *>(a)->key, y = static_cast<const record<N> *>(b)->key;
	return x < y ? -1 : x > y;
}

template <size_t N>
void check(std::mt19937 &gen)
{
	for (int trial = 0; trial < 200; trial++) {
		size_t n = gen() % 2000;
		unsigned int range = 1 + gen() % 5000;	// from all-equal to mostly distinct
		std::vector<record<N>> v(n);
		for (auto &r : v) {
			r.key = gen() % range;
			for (size_t k = 0; k < N; k++)
				r.body[k] = static_cast<unsigned char>(r.key * 13 + k);
		}
		std::vector<unsigned int> want;
		for (auto &r : v)
			want.push_back(r.key);
		std::sort(want.begin(), want.end());

		sort(v.data(), n, sizeof(record<N>), cmp_record<N>, nullptr);
		for (size_t i = 0; i < n; i++) {
			ASSERT_EQ(v[i].key, want[i]) << "size " << sizeof(record<N>) << " n " << n;
			for (size_t k = 0; k < N; k++)
				ASSERT_EQ(v[i].body[k], static_cast<unsigned char>(v[i].key * 13 + k));
		}
	}
}

}

TEST(SortHost, MatchesStdSort)
{
	std::mt19937 gen(7);
	check<0>(gen);
	check<1>(gen);
	check<4>(gen);
	check<7>(gen);
	check<20>(gen);
}
